// The periodic timer.
#include "app/toolkit/toolkit.h"

#include <QTimer>

namespace toolkit {

struct Timer::Impl {
    QTimer timer;
    bool inHook = false;
};

Timer::Timer() : impl_(std::make_unique<Impl>()) {
    impl_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
        // A hook that lets events run, say through DoEvents, can bring the next timeout in here
        // before it has returned; inHook drops that tick rather than queueing it.
        if (impl_->inHook || !onTimer) {
            return;
        }
        impl_->inHook = true;
        onTimer();
        impl_->inHook = false;
    });
}

Timer::~Timer() = default;

void Timer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) {
        return;
    }
    interval_ = milliseconds;
    // While disabled, the value is only stored, and SetEnabled(true) starts with it. While
    // running, start() begins the countdown afresh.
    if (enabled_) {
        impl_->timer.start(interval_);
    }
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled_) {
        impl_->timer.start(interval_);
    } else {
        impl_->timer.stop();
    }
}

} // namespace toolkit
