// Top-level windows: creation, menus, showing, closing and exposure.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMargins>
#include <QMenuBar>
#include <QScreen>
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
            onExpose_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onExpose_;
};

// The border a window manager draws around a form, as far as anyone knows yet:
// the window system tells it only once a window is on screen, so a form shown
// later starts from what an earlier one learnt.
QMargins knownFrame;

// Puts the window, border included, in the middle of the primary screen.
void Centre(QWidget* window, const QMargins& frame) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize client = window->size();
    const QSize outer = client.grownBy(frame);
    const QPoint corner(area.x() + (area.width() - outer.width()) / 2,
                        area.y() + (area.height() - outer.height()) / 2);
    window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), client));
}

// Centres the window once more when it first reaches the screen, should its
// border turn out other than the one it was placed with.
class FrameCentring : public QObject {
public:
    FrameCentring(QWidget* window, const QMargins& assumed) : window_(window), assumed_(assumed) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* handle = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && handle != nullptr && handle->isExposed()) {
            handle->removeEventFilter(this);
            const QMargins frame = handle->frameMargins();
            if (!frame.isNull()) {
                knownFrame = frame;
            }
            if (frame != assumed_) {
                Centre(window_, frame);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    QMargins assumed_;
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
    std::unique_ptr<FrameCentring> centring;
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

void Form::SetClientSize(int width, int height) {
    clientWidth_ = width;
    clientHeight_ = height;
}

void Form::SetIcon(const Pixel* pixels, int width, int height) {
    icon_.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    iconWidth_ = width;
    iconHeight_ = height;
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
    impl_->watcher = std::make_unique<ExposeWatcher>([this] {
        std::function<void(const std::vector<Control*>&)> expose =
            [&](const std::vector<Control*>& children) {
                for (Control* child : children) {
                    if (auto* picture = dynamic_cast<PictureBox*>(child)) {
                        picture->Expose();
                    } else if (auto* frame = dynamic_cast<Frame*>(child)) {
                        expose(static_cast<Container*>(frame)->children_);
                    }
                }
            };
        expose(children_);
    });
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
        window->adjustSize();
        Centre(window, knownFrame);
        impl_->centring = std::make_unique<FrameCentring>(window, knownFrame);
        window->windowHandle()->installEventFilter(impl_->centring.get());
        impl_->placed = true;
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, !takesFocus_);
    window->show();
    window->raise();
    if (takesFocus_) {
        window->activateWindow();
    }
}

void Form::Close() {
    if (!loaded_ || closing_) {
        return;
    }
    closing_ = true;
    if (onUnload) {
        onUnload();
    }
    DestroyChildren();
    if (impl_->window != nullptr) {
        if (QWindow* handle = impl_->window->windowHandle(); handle != nullptr) {
            handle->removeEventFilter(impl_->watcher.get());
            handle->removeEventFilter(impl_->centring.get());
        }
        std::erase(loadedWindows, impl_->window);
        impl_->window->hide();
        impl_->window->deleteLater();
        impl_->window = nullptr;
    }
    loaded_ = false;
    closing_ = false;
}

bool Form::IsShown() const {
    return impl_->window != nullptr && impl_->window->isVisible();
}

} // namespace toolkit
