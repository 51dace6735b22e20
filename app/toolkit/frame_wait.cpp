// Waiting, before a window is hidden on Wayland, for the frame the compositor still owes it.
#include "app/toolkit/widgets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>

namespace toolkit {

namespace {

// Qt's paint request arrives once the owed frame has; it is held back, so that
// no new frame is drawn and owed in its place.
class PaintRequestCatch : public QObject {
public:
    bool arrived = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            arrived = true;
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// Qt's Wayland platform takes the compositor's "frame done" on a thread of its
// own, and hiding or deleting the window while that thread handles it frees the
// frame twice or the window under it: the program crashed, or printed
// "QMutex: destroying locked mutex". Only Qt's posted events are run meanwhile:
// no key, timer or socket of the game's runs inside a close.
void AwaitOwedFrame(QWidget* window) {
    if (window == nullptr || !QGuiApplication::platformName().startsWith("wayland")) {
        return;
    }
    QWindow* handle = window->windowHandle();
    if (handle == nullptr || !window->isVisible()) {
        return;
    }
    PaintRequestCatch paintRequest;
    handle->installEventFilter(&paintRequest);
    handle->requestUpdate();
    // A compositor that shows the window nowhere may owe it nothing for long.
    QElapsedTimer waited;
    waited.start();
    while (!paintRequest.arrived && waited.elapsed() < 500) {
        QCoreApplication::sendPostedEvents();
        if (!paintRequest.arrived) {
            QThread::usleep(500);
        }
    }
    // Asking again takes the lock the frame thread holds to the end of its handling.
    handle->requestUpdate();
    handle->removeEventFilter(&paintRequest);
}

} // namespace toolkit
