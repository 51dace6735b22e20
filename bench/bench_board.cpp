// The cost of one frame of the board, of one tick, and of a plain memcpy of as
// many bytes as a frame moves, all in the same run.
//
// A frame moves: one 10 × 10 sprite (400 bytes) per body cell, the head and the
// food; the clear of Buffer (250 × 250 × 4 bytes); the copy of Buffer onto
// PlayArea (250 × 250 × 4 bytes). The reference copies that many bytes from one
// buffer to another in a single memcpy.
#include "bench_game.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t SpriteBytes = 10 * 10 * sizeof(Pixel);
constexpr std::size_t BoardBytes = 250 * 250 * sizeof(Pixel);

std::size_t FrameBytes(std::size_t snakeCells) {
    return (snakeCells + 1) * SpriteBytes + 2 * BoardBytes;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Mean seconds of one memcpy of `bytes`, over `iterations` copies.
double ReferenceSeconds(std::size_t bytes, benchmark::IterationCount iterations) {
    static std::vector<unsigned char> from(FrameBytes(625), 0x5A);
    static std::vector<unsigned char> to(FrameBytes(625));
    const auto start = Clock::now();
    for (benchmark::IterationCount i = 0; i < iterations; ++i) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    return Seconds(Clock::now() - start) / static_cast<double>(iterations);
}

// Times `frame` and puts the memcpy of the same bytes beside it as counters.
template <typename Frame>
void TimeFrames(benchmark::State& state, std::size_t bytes, BenchGame& game, Frame frame) {
    const auto start = Clock::now();
    for (auto _ : state) {
        frame();
    }
    const double frameSeconds =
        Seconds(Clock::now() - start) / static_cast<double>(state.iterations());
    const double reference = ReferenceSeconds(bytes, state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["frame_bytes"] = static_cast<double>(bytes);
    state.counters["memcpy_us"] = reference * 1e6;
    state.counters["x_memcpy"] = frameSeconds / reference;
    state.counters["cues"] = static_cast<double>(game.cueCount);
    if (game.dialogCount != 0) {
        state.SkipWithError("a dialog was opened");
    }
}

void BM_MemcpyReference(benchmark::State& state) {
    const auto bytes = FrameBytes(static_cast<std::size_t>(state.range(0)));
    static std::vector<unsigned char> from(FrameBytes(625), 0x5A);
    static std::vector<unsigned char> to(FrameBytes(625));
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["frame_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemcpyReference)->ArgName("cells")->Arg(5)->Arg(625);

// The first frame of a game, drawn again and again; the Start cue is counted, not played.
void BM_DrawBoard_Start(benchmark::State& state) {
    BenchGame game;
    game.snake->mnuNewGame_Click();
    game.snake->Timer1.SetEnabled(false);
    TimeFrames(state, FrameBytes(modSnake::Snake.size()), game, [&] { game.snake->DrawBoard(); });
}
BENCHMARK(BM_DrawBoard_Start);

// Every cell of the board under the body, the food drawn over one of them.
void BM_DrawBoard_WholeBoard(benchmark::State& state) {
    BenchGame game;
    modSnake::Snake = WholeBoard();
    modSnake::Food = Cell{12, 12};
    modSnake::Alive = true;
    TimeFrames(state, FrameBytes(modSnake::Snake.size()), game, [&] { game.snake->DrawBoard(); });
}
BENCHMARK(BM_DrawBoard_WholeBoard);

// To explain the frame: its transfers alone, as DrawBoard makes them, without
// letting events run (the repaint of PlayArea is left pending).
void BM_WholeBoard_TransfersOnly(benchmark::State& state) {
    BenchGame game;
    modSnake::Snake = WholeBoard();
    modSnake::Food = Cell{12, 12};
    frmSnake& w = *game.snake;
    TimeFrames(state, FrameBytes(modSnake::Snake.size()), game, [&] {
        w.Buffer.Cls();
        const std::size_t head = modSnake::Snake.size() - 1;
        for (std::size_t i = 0; i < head; ++i) {
            BitBlt(w.Buffer.hDC(), modSnake::Snake[i].x * 10, modSnake::Snake[i].y * 10, 10, 10,
                   w.picSnake.hDC(), 0, 0, SRCCOPY);
        }
        BitBlt(w.Buffer.hDC(), modSnake::Snake[head].x * 10, modSnake::Snake[head].y * 10, 10, 10,
               w.picSnakeHead.hDC(), 0, 0, SRCCOPY);
        BitBlt(w.Buffer.hDC(), modSnake::Food.x * 10, modSnake::Food.y * 10, 10, 10,
               w.picFood.hDC(), 0, 0, SRCCOPY);
        BitBlt(w.PlayArea.hDC(), 0, 0, 250, 250, w.Buffer.hDC(), 0, 0, SRCCOPY);
    });
    toolkit::DoEvents();
}
BENCHMARK(BM_WholeBoard_TransfersOnly);

// To explain the frame: the copy onto PlayArea and the events it causes (its repaint).
void BM_ShowAndEvents(benchmark::State& state) {
    BenchGame game;
    frmSnake& w = *game.snake;
    for (auto _ : state) {
        BitBlt(w.PlayArea.hDC(), 0, 0, 250, 250, w.Buffer.hDC(), 0, 0, SRCCOPY);
        toolkit::DoEvents();
    }
}
BENCHMARK(BM_ShowAndEvents);

// To explain the frame: letting events run when none is waiting.
void BM_DoEventsIdle(benchmark::State& state) {
    BenchGame game;
    for (auto _ : state) {
        toolkit::DoEvents();
    }
}
BENCHMARK(BM_DoEventsIdle);

// One tick of a snake following a closed path, so it neither dies nor eats. The
// arguments: the length of the snake; whether the Move cue is played on SDL's
// dummy driver (1) or only counted (0).
void BM_Tick(benchmark::State& state) {
    BenchGame game(state.range(1) != 0 ? BenchGame::Cues::Played : BenchGame::Cues::Counted);
    const std::vector<Cell> loop = Loop();
    if (!IsClosedPath(loop) || loop.size() != 600) {
        state.SkipWithError("the loop is not closed");
        return;
    }
    const auto length = static_cast<std::size_t>(state.range(0));
    std::size_t head = PlaceOnLoop(loop, length);
    game.snake->Timer1.SetEnabled(false);
    for (auto _ : state) {
        game.snake->Timer1_Timer();
        SteerAlong(loop, head);
    }
    state.counters["cells"] = static_cast<double>(modSnake::Snake.size());
    state.counters["cues"] = static_cast<double>(game.cueCount);
    if (!modSnake::Alive || modSnake::Snake.size() != length || game.dialogCount != 0) {
        state.SkipWithError("the snake died or grew");
    }
}
BENCHMARK(BM_Tick)->ArgNames({"cells", "played"})->Args({5, 0})->Args({599, 0})->Args({599, 1});

} // namespace
