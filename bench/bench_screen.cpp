// What a 30 ms tick costs on a real X server: the real main window playing a
// long snake, against the floor, a bare Qt widget that repaints one 10 x 10 cell
// per tick on the same kind of timer. Both run in the same Xvfb in alternating
// rounds; each reports CPU per tick of this process (the client, every thread)
// and of the X server, in microseconds, and the game's ratios to the floor.
#include "bench/bench_game.h"
#include "bench/x_bench.h"

#include <benchmark/benchmark.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace {

constexpr int Interval = 30;

// A window of one 250 x 250 widget that, on every tick, moves a 10 x 10 cell on
// and repaints only that cell.
class FloorWidget : public QWidget {
public:
    FloorWidget() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFixedSize(250, 250);
        setWindowTitle("floor");
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            cell_ = (cell_ + 1) % 625;
            update(Cell());
            if (++ticks_ == wanted_) {
                timer_.stop();
                BenchApplication->Quit();
            }
        });
    }

    void RunTicks(int ticks) {
        ticks_ = 0;
        wanted_ = ticks;
        timer_.start(Interval);
        BenchApplication->Run();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::black);
        painter.fillRect(Cell(), (cell_ % 2) != 0 ? QColor(0x19, 0x94, 0x19) : Qt::red);
    }

private:
    QRect Cell() const { return {(cell_ % 25) * 10, (cell_ / 25) * 10, 10, 10}; }
    QTimer timer_;
    int cell_ = 0;
    int ticks_ = 0;
    int wanted_ = 0;
};

struct Cost {
    double client = 0; // seconds of CPU
    double server = 0; // seconds of CPU, kernel clock
    double stat = 0;   // seconds of CPU, /proc/<pid>/stat
    long ticks = 0;

    void Measure(const std::function<long()>& run) {
        const pid_t xvfb = BenchX->ServerPid();
        const double c0 = OwnCpuSeconds(), s0 = CpuSecondsOf(xvfb), t0 = StatCpuSecondsOf(xvfb);
        ticks += run();
        client += OwnCpuSeconds() - c0;
        server += CpuSecondsOf(xvfb) - s0;
        stat += StatCpuSecondsOf(xvfb) - t0;
    }
    double Per(double seconds) const { return 1e6 * seconds / static_cast<double>(ticks); }
};

// Ticks per side in all, run in rounds of `round` ticks, floor and game by turns.
void BM_ScreenCostPerTick(benchmark::State& state) {
    const auto total = static_cast<int>(state.range(0));
    const auto length = static_cast<std::size_t>(state.range(1));
    const int round = 100;
    for (auto _ : state) {
        FloorWidget floor;
        floor.move(0, 0);
        floor.show();
        BenchGame game; // centred on the 1024 x 768 screen, clear of the floor
        frmSnake& w = *game.snake;
        const std::vector<Cell> loop = Loop();
        std::size_t head = StartAtTopSpeed(w, loop, length);
        toolkit::DoEvents();

        long wantedTicks = 0;
        w.Timer1.onTimer = [&] {
            w.Timer1_Timer();
            SteerAlong(loop, head);
            if (--wantedTicks == 0 || !modSnake::Alive) {
                w.Timer1.SetEnabled(false);
                BenchApplication->Quit();
            }
        };
        w.Timer1.SetInterval(Interval);

        Cost floorCost, gameCost;
        for (int done = 0; done < total; done += round) {
            floorCost.Measure([&] {
                floor.RunTicks(round);
                return long{round};
            });
            gameCost.Measure([&] {
                wantedTicks = round;
                w.Timer1.SetEnabled(true);
                BenchApplication->Run();
                return long{round} - wantedTicks;
            });
            if (!modSnake::Alive || w.Timer1.Interval() != Interval || game.dialogCount != 0) {
                state.SkipWithError("the game did not run steadily");
                return;
            }
        }
        state.counters["ticks"] = static_cast<double>(gameCost.ticks);
        state.counters["cells"] = static_cast<double>(length);
        state.counters["game_client_us"] = gameCost.Per(gameCost.client);
        state.counters["floor_client_us"] = floorCost.Per(floorCost.client);
        state.counters["client_ratio"] = gameCost.client / floorCost.client;
        state.counters["game_x_us"] = gameCost.Per(gameCost.server);
        state.counters["floor_x_us"] = floorCost.Per(floorCost.server);
        state.counters["x_ratio"] = gameCost.server / floorCost.server;
        state.counters["game_x_stat_us"] = gameCost.Per(gameCost.stat);
        state.counters["floor_x_stat_us"] = floorCost.Per(floorCost.stat);
    }
}
BENCHMARK(BM_ScreenCostPerTick)
    ->ArgNames({"ticks", "cells"})
    ->Args({600, 105})
    ->Args({1000, 599})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
