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

// Some window managers give the focus to every window that comes up, whatever it
// asks for. A window shown without the focus hands it back to the window the
// player was using when it gets it in its first moments on screen, unless a click
// on it came with the focus; later, clicks and the keyboard give it the focus as
// usual.
class FocusKeeper : public QObject {
public:
    // Where the program can hand the focus back (X11), it does; elsewhere (Wayland)
    // the window passes the game's keys on until the player clicks it.
    void Arm(QWindow* handle, QWidget* previous, bool handsBack) {
        previous_ = previous;
        handsBack_ = handsBack;
        armed_ = previous != nullptr;
        exposed_ = false;
        clicked_ = false;
        if (armed_) {
            handle->installEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* handle = qobject_cast<QWindow*>(watched);
        if (!armed_ || handle == nullptr) {
            return QObject::eventFilter(watched, event);
        }
        if (event->type() == QEvent::Expose && handle->isExposed() && !exposed_ && handsBack_) {
            exposed_ = true;
            QTimer::singleShot(2000, this, [this] { armed_ = false; });
        } else if (event->type() == QEvent::MouseButtonPress) {
            clicked_ = true;
        } else if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
                   !clicked_) {
            // Keys the player meant for the game while the window held the focus.
            if (event->type() == QEvent::KeyPress) {
                Forward(static_cast<QKeyEvent*>(event));
            }
            return true;
        } else if (event->type() == QEvent::FocusIn && handsBack_) {
            // The press that came with the focus follows it within moments.
            clicked_ = false;
            QTimer::singleShot(150, this, [this] {
                if (armed_ && !clicked_ && previous_ != nullptr && previous_->isVisible()) {
                    previous_->activateWindow();
                }
                armed_ = false;
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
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

    QPointer<QWidget> previous_;
    bool handsBack_ = false;
    bool armed_ = false;
    bool exposed_ = false;
    bool clicked_ = false;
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
    // Window managers and compositors hand out the focus on their own.
    const QString platform = QGuiApplication::platformName();
    if (!takesFocus_ && !window->isVisible() &&
        (platform == "xcb" || platform.startsWith("wayland"))) {
        impl_->focusKeeper.Arm(window->windowHandle(), DialogOwner(), platform == "xcb");
    }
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
