// Where top-level windows go: centred on the screen or over the window they belong
// to, frame included and inside the work area, and placed again once the window
// manager's real frame is known.
#include "app/toolkit/widgets.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace toolkit {

namespace {

// The border a window manager draws around a window, as far as anyone knows yet:
// the window system tells it only once a window is on screen, so a window shown
// later starts from what an earlier one learnt.
QMargins knownFrame;

// The frame's left edge or top edge: centred on `middle`, then moved inside the
// area as far as the frame fits.
int Start(int areaStart, int areaLength, int middleStart, int middleLength, int length) {
    const int start = middleStart + (middleLength - length) / 2;
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

void Place(QWidget* window, QWidget* owner, const QMargins& frame) {
    QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect middle = owner != nullptr ? owner->frameGeometry() : area;
    const QSize client = window->size();
    const QSize outer = client.grownBy(frame);
    const QPoint corner(
        Start(area.x(), area.width(), middle.x(), middle.width(), outer.width()),
        Start(area.y(), area.height(), middle.y(), middle.height(), outer.height()));
    window->setGeometry(QRect(corner + QPoint(frame.left(), frame.top()), client));
}

// Places the window once more when it first reaches the screen, should its frame
// turn out other than the one it was placed with. Deletes itself then, or with
// the window.
class FramePlacing : public QObject {
public:
    FramePlacing(QWidget* window, QWidget* owner, const QMargins& assumed)
        : QObject(window), window_(window), owner_(owner), assumed_(assumed) {}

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
                Place(window_, owner_, frame);
            }
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
    QPointer<QWidget> owner_;
    QMargins assumed_;
};

} // namespace

void PlaceCentred(QWidget* window, QWidget* owner) {
    window->winId();
    Place(window, owner, knownFrame);
    window->windowHandle()->installEventFilter(new FramePlacing(window, owner, knownFrame));
}

} // namespace toolkit
