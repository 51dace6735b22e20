// The periodic timer on Win32.
//
// A thread of the timer's own waits on a high-resolution waitable timer
// (CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, Windows 10 1803 and later: its wake-ups
// come within a fraction of a millisecond without raising the system's timer
// rate) for deadlines counted from the start, so errors do not add up, and posts
// a message to the window thread at each one. Where the system has no such
// timer, timeBeginPeriod(1) gives an ordinary waitable timer 1 ms resolution.
// While a tick waits to be handled no other is posted, and the hook never runs
// inside itself, so a late tick is dropped rather than queued.
#include "app/toolkit/win32/native.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

namespace toolkit {

namespace {

constexpr UINT TickMessage = WM_APP + 1;

// The documented flag, which mingw-w64 10's headers do not name yet.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr WinDWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif

struct Ticks {
    std::atomic<bool> posted{false};
    bool inHook = false;
    std::function<void()>* hook = nullptr;
    const bool* enabled = nullptr; // a tick posted before the timer stopped is not run
};

// Timers by number, so a tick that arrives after its timer is gone finds nothing.
std::unordered_map<WPARAM, Ticks*> timers;
WPARAM nextNumber = 1;

LRESULT CALLBACK TickProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != TickMessage) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto found = timers.find(wParam);
    if (found == timers.end()) {
        return 0;
    }
    Ticks* ticks = found->second;
    ticks->posted = false;
    if (ticks->inHook || !*ticks->enabled || ticks->hook == nullptr || !*ticks->hook) {
        return 0;
    }
    ticks->inHook = true;
    (*ticks->hook)();
    // The hook may have destroyed the timer.
    if (auto again = timers.find(wParam); again != timers.end()) {
        again->second->inHook = false;
    }
    return 0;
}

HWND TickWindow() {
    static HWND window = [] {
        WNDCLASSEXW tick{};
        tick.cbSize = sizeof tick;
        tick.lpfnWndProc = TickProc;
        tick.hInstance = win32::Instance();
        tick.lpszClassName = win32::TickClass;
        RegisterClassExW(&tick);
        return CreateWindowExW(0, win32::TickClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               win32::Instance(), nullptr);
    }();
    return window;
}

HANDLE PreciseTimer() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
        (void)raised;
        timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return timer;
}

} // namespace

struct Timer::Impl {
    WPARAM number = 0;
    Ticks ticks;
    HANDLE stop = nullptr;
    std::thread thread;

    void Start(int interval) {
        Stop();
        if (interval <= 0) {
            return;
        }
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HWND target = TickWindow();
        const WPARAM which = number;
        std::atomic<bool>* posted = &ticks.posted;
        HANDLE stopEvent = stop;
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::milliseconds(interval);
        // Counted from the call, not from when the new thread first runs.
        const auto first = Clock::now() + period;
        thread = std::thread([=] {
            HANDLE timer = PreciseTimer();
            auto deadline = first;
            const HANDLE waits[] = {stopEvent, timer};
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
                LARGE_INTEGER due{};
                due.QuadPart = -std::max<LONGLONG>(left.count() / 100, 1); // relative, 100 ns
                SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                    break;
                }
                if (!posted->exchange(true)) {
                    PostMessageW(target, TickMessage, which, 0);
                }
                deadline += period;
                // After a long stall the next tick is a whole period away, not a burst.
                if (const auto now = Clock::now(); deadline < now) {
                    deadline = now + period;
                }
            }
            CloseHandle(timer);
        });
    }

    void Stop() {
        if (thread.joinable()) {
            SetEvent(stop);
            thread.join();
        }
        if (stop != nullptr) {
            CloseHandle(stop);
            stop = nullptr;
        }
    }
};

Timer::Timer() : impl_(std::make_unique<Impl>()) {
    impl_->number = nextNumber++;
    impl_->ticks.hook = &onTimer;
    impl_->ticks.enabled = &enabled_;
    timers[impl_->number] = &impl_->ticks;
}

Timer::~Timer() {
    impl_->Stop();
    timers.erase(impl_->number);
}

void Timer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) {
        return;
    }
    interval_ = milliseconds;
    if (enabled_) {
        impl_->Start(interval_);
    }
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled_) {
        impl_->Start(interval_);
    } else {
        impl_->Stop();
        impl_->ticks.posted = false;
    }
}

} // namespace toolkit
