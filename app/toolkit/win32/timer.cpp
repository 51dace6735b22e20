// The periodic timer on Win32.
//
// A thread of the timer's own waits for deadlines counted from the start, so errors
// do not add up, and posts a message to the window thread at each one. It waits in
// two steps: a waitable timer (high-resolution, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
// where the system has it; else an ordinary one with timeBeginPeriod(1)) is set a
// little before the deadline, and the rest is waited out precisely. How early is
// learnt from how late the timer itself has been: a high-resolution timer on Windows
// 10 is meant to be a fraction of a millisecond late, while Wine's server rounds every timeout up
// to the next whole millisecond and wakes up to two late. The rest is slept with
// NtDelayExecution while that proves precise (Wine sleeps it in the process itself),
// and the last fraction is yielded away. While a tick waits to be handled no other is
// posted, and the hook never runs inside itself, so a late tick is dropped rather than
// queued.
#include "app/toolkit/win32/native.h"

#include <algorithm>
#include <array>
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
        // A message-only window, which no cursor ever reaches.
        win32::RegisterWindowClass(win32::TickClass, TickProc);
        return CreateWindowExW(0, win32::TickClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               win32::Instance(), nullptr);
    }();
    return window;
}

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// How far ahead of a deadline the waitable timer is set: a little more than it was
// late in its last few wake-ups, leaving out the latest of them (a stall of the
// machine's, which would make every next tick wait it out).
class Lead {
public:
    Clock::duration Value() const {
        auto sorted = late_;
        std::nth_element(sorted.begin(), sorted.end() - 2, sorted.end());
        return std::clamp<Clock::duration>(*(sorted.end() - 2) + Margin, Margin, Largest);
    }
    void Observe(Clock::duration late) {
        late_[next_] = std::max<Clock::duration>(late, Clock::duration::zero());
        next_ = (next_ + 1) % late_.size();
    }

private:
    static constexpr Clock::duration Margin = microseconds(100);
    static constexpr Clock::duration Largest = microseconds(4000);
    std::array<Clock::duration, 16> late_ = Filled(microseconds(2000)); // until it is known
    std::size_t next_ = 0;

    static std::array<Clock::duration, 16> Filled(Clock::duration d) {
        std::array<Clock::duration, 16> all;
        all.fill(d);
        return all;
    }
};

// The last stretch before a deadline. NtDelayExecution sleeps it to the microsecond
// under Wine, while on Windows it keeps to the system's timer resolution: while
// sleeps mostly oversleep, the stretch is yielded away, and a sleep is tried again
// now and then.
class Finish {
public:
    void Until(Clock::time_point deadline) {
        const bool trial = ++finishes_ % 64 == 0;
        for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
            if (delay_ != nullptr && (overslept_ < 8 || trial) && deadline - now > Yielded) {
                const auto wake = deadline - Yielded;
                LARGE_INTEGER relative{};
                relative.QuadPart =
                    -std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count() / 100;
                delay_(FALSE, &relative);
                const bool over = Clock::now() - wake > Oversleep;
                overslept_ = std::clamp(overslept_ + (over ? 1 : -1), 0, 16);
            } else {
                SwitchToThread();
            }
        }
    }

private:
    using Delay = LONG(WINAPI*)(BOOLEAN, LARGE_INTEGER*);
    static constexpr Clock::duration Yielded = microseconds(100);
    static constexpr Clock::duration Oversleep = microseconds(500);
    Delay delay_ = reinterpret_cast<Delay>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDelayExecution")));
    int overslept_ = 0;
    unsigned finishes_ = 0;
};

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
    std::atomic<bool> stopping{false};
    std::thread thread;

    void Start(int interval) {
        // Counted from the call, not from when the window and the thread are ready.
        const auto called = Clock::now();
        Stop();
        if (interval <= 0) {
            return;
        }
        stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HWND target = TickWindow();
        const WPARAM which = number;
        std::atomic<bool>* posted = &ticks.posted;
        HANDLE stopEvent = stop;
        stopping = false;
        std::atomic<bool>* halted = &stopping;
        const auto period = std::chrono::milliseconds(interval);
        const auto first = called + period;
        thread = std::thread([=] {
            HANDLE timer = PreciseTimer();
            Lead lead;
            Finish finish;
            auto deadline = first;
            const HANDLE waits[] = {stopEvent, timer};
            for (;;) {
                const auto wake = deadline - lead.Value();
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
                LARGE_INTEGER due{};
                due.QuadPart = -std::max<LONGLONG>(left.count() / 100, 1); // relative, 100 ns
                SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                    break;
                }
                if (left.count() > 0) {
                    lead.Observe(Clock::now() - wake);
                }
                finish.Until(deadline);
                // Stopped while the last stretch was waited out: no tick of the old count.
                if (halted->load()) {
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
            stopping = true;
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
