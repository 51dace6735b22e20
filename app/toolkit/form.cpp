// Top-level Qt windows: creation, menus, showing, and taking the window down on close.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMargins>
#include <QMenuBar>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWindow>

namespace toolkit {

namespace {

class FormWindow : public QMainWindow {
public:
    FormWindow(Form& form, Qt::WindowFlags flags) : QMainWindow(nullptr, flags), form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        form_.Close();
    }

    // The size is fixed, but some window managers offer full screen or maximise
    // anyway, or grant another program's resize request: the window takes its
    // own size back.
    void changeEvent(QEvent* event) override {
        QMainWindow::changeEvent(event);
        static constexpr Qt::WindowStates larger = Qt::WindowFullScreen | Qt::WindowMaximized;
        if (event->type() == QEvent::WindowStateChange && (windowState() & larger) != 0) {
            QTimer::singleShot(0, this, [this] {
                setWindowState(windowState() & ~larger);
                if (!kept_.isNull()) {
                    setGeometry(kept_);
                }
            });
        }
    }
    void moveEvent(QMoveEvent* event) override {
        QMainWindow::moveEvent(event);
        Keep();
    }
    void resizeEvent(QResizeEvent* event) override {
        QMainWindow::resizeEvent(event);
        Keep();
        if (minimumSize() == maximumSize() && size() != minimumSize()) {
            QTimer::singleShot(0, this, [this] {
                if (size() != minimumSize() && (windowState() & Qt::WindowMinimized) == 0) {
                    resize(minimumSize());
                }
            });
        }
    }

private:
    // Where the window stood at its own size, to go back to from full screen.
    void Keep() {
        if (windowState() == Qt::WindowNoState && minimumSize() == maximumSize() &&
            size() == minimumSize()) {
            kept_ = geometry();
        }
    }
    QRect kept_;

private:
    Form& form_;
};

// The window system asks for a repaint after the window was covered, minimised
// or first shown; surfaces without a persistent image then forget their picture.
class ExposeWatcher : public QObject {
public:
    explicit ExposeWatcher(std::function<void()> onExpose) : onExpose_(std::move(onExpose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* handle = qobject_cast<QWindow*>(watched);
            const bool exposed = handle != nullptr && handle->isExposed();
            // A Wayland compositor keeps what the window last showed, dialogs on top
            // or not; only a window coming back on screen is drawn anew there.
            if (!retained_ || (exposed && !wasExposed_)) {
                onExpose_();
            }
            wasExposed_ = exposed;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onExpose_;
    bool retained_ = QGuiApplication::platformName().startsWith("wayland");
    bool wasExposed_ = false;
};

// Whether the window manager may give the window the keyboard focus (the input
// field of its X11 hints). Some window managers pass over the request for no focus
// on the user time window, but every one of them honours this.
void SetAcceptsFocus(QWidget* window, bool accepts) {
    const Qt::WindowFlags flags =
        window->windowFlags().setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    window->overrideWindowFlags(flags);
    if (QWindow* handle = window->windowHandle(); handle != nullptr && handle->flags() != flags) {
        handle->setFlags(flags);
    }
}

// A window shown without the focus on X11 comes up refusing it, so that no window
// manager hands it the keys; once it is on screen it takes the focus again from
// a click or the keyboard. Should a window manager give it the focus all the
// same in its first moments, it hands the focus back to the window the player
// was using, unless a click came with it; on Wayland, where the program cannot,
// the window passes the game's keys on until the player clicks it.
class FocusKeeper : public QObject {
public:
    void Arm(QWidget* window, QWidget* previous, bool handsBack) {
        window_ = window;
        previous_ = previous;
        handsBack_ = handsBack;
        armed_ = previous != nullptr;
        exposed_ = false;
        clicked_ = false;
        ++shown_;
        if (handsBack_) {
            SetAcceptsFocus(window, false);
        }
        window->winId();
        if (armed_ || handsBack_) {
            window->windowHandle()->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* handle = qobject_cast<QWindow*>(watched);
        if (handle == nullptr) {
            return QObject::eventFilter(watched, event);
        }
        if (event->type() == QEvent::Expose && handle->isExposed() && !exposed_ && handsBack_) {
            exposed_ = true;
            // The window manager has chosen where the focus goes by the time the
            // window is on screen; the rest is a margin for ones that choose later.
            QTimer::singleShot(500, this, [this, shown = shown_] {
                if (shown == shown_) {
                    AcceptFocus();
                }
            });
            QTimer::singleShot(2000, this, [this, shown = shown_] {
                if (shown == shown_) {
                    armed_ = false;
                }
            });
        } else if (event->type() == QEvent::MouseButtonPress) {
            clicked_ = true;
            if (handsBack_ && window_ != nullptr &&
                window_->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
                // The window manager passed the click over: the program asks itself.
                AcceptFocus();
                window_->activateWindow();
            }
        } else if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
                   armed_ && !clicked_) {
            // Keys the player meant for the game while the window held the focus.
            if (event->type() == QEvent::KeyPress) {
                Forward(static_cast<QKeyEvent*>(event));
            }
            return true;
        } else if (event->type() == QEvent::FocusIn && armed_ && handsBack_ && !clicked_) {
            // The press that came with the focus follows it within moments.
            QTimer::singleShot(150, this, [this, shown = shown_] {
                if (shown != shown_) {
                    return;
                }
                if (armed_ && !clicked_ && previous_ != nullptr && previous_->isVisible()) {
                    previous_->activateWindow();
                }
                armed_ = false;
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void AcceptFocus() {
        if (window_ != nullptr) {
            SetAcceptsFocus(window_, true);
        }
    }

    // As if pressed in the previous window: its menu shortcuts first, as Qt
    // itself tries them, then its focused control.
    void Forward(QKeyEvent* key) {
        if (previous_ == nullptr) {
            return;
        }
        const QKeySequence pressed(key->keyCombination());
        for (QAction* action : previous_->findChildren<QAction*>()) {
            if (action->isEnabled() && action->shortcut() == pressed) {
                action->trigger();
                return;
            }
        }
        if (QWidget* target = previous_->focusWidget(); target != nullptr) {
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                           key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                           key->isAutoRepeat(), key->count());
            QCoreApplication::sendEvent(target, &copy);
        }
    }

    QPointer<QWidget> window_;
    QPointer<QWidget> previous_;
    bool handsBack_ = false;
    bool armed_ = false;
    bool exposed_ = false;
    bool clicked_ = false;
    // Counts the showings, so that a window shown anew is not judged by the last
    // one's timers.
    int shown_ = 0;
};

// Loaded windows in the order they were loaded.
std::vector<FormWindow*> loadedWindows;

} // namespace

QWidget* DialogOwner() {
    if (QWidget* active = QApplication::activeWindow(); active != nullptr && active->isVisible()) {
        return active;
    }
    for (FormWindow* window : loadedWindows) {
        if (window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

struct Form::Impl {
    FormWindow* window = nullptr;
    std::unique_ptr<ExposeWatcher> watcher;
    FocusKeeper focusKeeper;
    bool placed = false;
};

Form::Form() : impl_(std::make_unique<Impl>()) {}

Form::~Form() {
    if (impl_->window != nullptr) {
        std::erase(loadedWindows, impl_->window);
        DestroyChildren();
        delete impl_->window;
    }
}

void Form::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (impl_->window != nullptr) {
        impl_->window->setWindowTitle(QString::fromStdString(caption_));
    }
}

void Form::Load() {
    if (loaded_) {
        return;
    }
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (buttons_ == TitleButtons::MinimizeAndClose) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    auto* window = new FormWindow(*this, flags);
    impl_->window = window;
    loadedWindows.push_back(window);
    window->setWindowTitle(QString::fromStdString(caption_));
    if (!icon_.empty()) {
        window->setWindowIcon(IconFromPixels(icon_.data(), iconWidth_, iconHeight_));
    }
    if (!menus_.empty()) {
        auto* bar = new QMenuBar(window);
        for (Menu* menu : menus_) {
            QMenu* qmenu = bar->addMenu(QString::fromStdString(menu->Caption()));
            for (MenuItem* item : menu->Items()) {
                QAction* action = qmenu->addAction(QString::fromStdString(item->Caption()));
                if (!item->Shortcut().empty()) {
                    action->setShortcut(QKeySequence(QString::fromStdString(item->Shortcut())));
                    action->setShortcutContext(Qt::WindowShortcut);
                }
                QObject::connect(action, &QAction::triggered, [item] {
                    if (item->onClick) {
                        item->onClick();
                    }
                });
            }
        }
        window->setMenuBar(bar);
    }
    auto* client = new QWidget(window);
    client->setFixedSize(clientWidth_, clientHeight_);
    window->setCentralWidget(client);
    // Fixed single border: the window keeps the size its menu bar and client give it.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    CreateChildren(client);
    // The native window waits for the first Show: a form loaded only to be filled
    // costs the window system nothing until then.
    impl_->watcher = std::make_unique<ExposeWatcher>([this] { ExposePictures(); });
    impl_->placed = false;
    loaded_ = true;
    if (onLoad) {
        onLoad();
    }
}

void Form::Show() {
    Load();
    FormWindow* window = impl_->window;
    if (window == nullptr) {
        return; // onLoad closed it again
    }
    const QString platform = QGuiApplication::platformName();
    // Window managers and compositors hand out the focus on their own.
    if (!takesFocus_ && !window->isVisible() &&
        (platform == "xcb" || platform.startsWith("wayland"))) {
        // Before the native window exists, so that it is made with its hints.
        impl_->focusKeeper.Arm(window, DialogOwner(), platform == "xcb");
    }
    if (!impl_->placed) {
        window->winId();
        window->windowHandle()->installEventFilter(impl_->watcher.get());
        FinishReadingFonts();
        window->adjustSize();
        PlaceCentred(window, nullptr);
        impl_->placed = true;
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus_);
    // Read by the X11 platform: the window asks the window manager for no focus.
    window->windowHandle()->setProperty("_q_showWithoutActivating", !takesFocus_);
    window->show();
    window->raise();
    if (takesFocus_) {
        window->activateWindow();
    }
}

void Form::ReleaseWindow() {
    if (impl_->window != nullptr) {
        if (QWindow* handle = impl_->window->windowHandle(); handle != nullptr) {
            handle->removeEventFilter(impl_->watcher.get());
            handle->removeEventFilter(&impl_->focusKeeper);
        }
        const bool wasActive = impl_->window->isActiveWindow();
        std::erase(loadedWindows, impl_->window);
        AwaitOwedFrame(impl_->window);
        impl_->window->hide();
        impl_->window->deleteLater();
        impl_->window = nullptr;
        // The player goes on where they were, whatever the window manager picks.
        if (wasActive) {
            if (QWidget* next = DialogOwner(); next != nullptr) {
                next->activateWindow();
            }
        }
    }
}

bool Form::IsShown() const {
    return impl_->window != nullptr && impl_->window->isVisible();
}

} // namespace toolkit
