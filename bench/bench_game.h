// A real main window, shown on the offscreen platform, for the benchmarks. Cue
// requests are counted instead of played, unless the game is made with real
// cues: then the game's own sounds play on SDL's dummy driver. Dialogs are counted
// instead of shown; the profile and the sounds live in a temporary folder.
#pragma once

#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "bench/loop.h"
#include "display/cues.h"
#include "game/cell.h"
#include "game/modSnake.h"
#include "scores/frmTopTen.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern toolkit::Application* BenchApplication;

class BenchGame {
public:
    enum class Cues { Counted, Played };

    explicit BenchGame(Cues cues = Cues::Counted) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "coilrun-bench-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        // The empty table the game ships with.
        std::filesystem::copy_file(std::filesystem::path(COILRUN_SOURCE_DIR) / "scores/Coilrun.ini",
                                   folder_ / "Coilrun.ini");
        modSnake::ResetState();
        toolkit::SetProgramFolder(folder_.string());
        if (cues == Cues::Played) {
            std::filesystem::copy(std::filesystem::path(COILRUN_SOURCE_DIR) / "Sounds",
                                  folder_ / "Sounds");
            SetCuePlayer([this](const char* path, UINT flags) {
                ++cueCount;
                return sndPlaySoundA(path, flags);
            });
        } else {
            SetCuePlayer([this](const char*, UINT) {
                ++cueCount;
                return 1;
            });
        }
        toolkit::SetDialogSeam({
            [this](const std::string&, const std::string&, int) { ++dialogCount; },
            [this](const std::string&, const std::string&, const std::string&) {
                ++dialogCount;
                return std::string("Bench");
            },
        });
        topTen = std::make_unique<frmTopTen>();
        snake = std::make_unique<frmSnake>(*topTen);
        snake->LoadAndShow();
        toolkit::DoEvents();
    }

    ~BenchGame() {
        snake->Timer1.SetEnabled(false);
        snake.reset();
        topTen.reset();
        toolkit::DoEvents();
        SetCuePlayer({});
        toolkit::SetDialogSeam({});
        toolkit::SetProgramFolder({});
        modSnake::ResetState();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    BenchGame(const BenchGame&) = delete;
    BenchGame& operator=(const BenchGame&) = delete;

    std::unique_ptr<frmTopTen> topTen;
    std::unique_ptr<frmSnake> snake;
    long cueCount = 0;
    long dialogCount = 0;

private:
    std::filesystem::path folder_;
};

// A snake of `length` cells along the loop, heading for the loop's next cell,
// with the food in the free column. Returns the loop index of the head.
inline std::size_t PlaceOnLoop(const std::vector<Cell>& loop, std::size_t length) {
    modSnake::Snake.assign(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(length));
    modSnake::Food = Cell{24, 12};
    modSnake::Alive = true;
    modSnake::Score = 0;
    modSnake::Direction = Heading(loop[length - 1], loop[length % loop.size()]);
    return length - 1;
}

// The snake on the loop at the fastest tick's score, drawn once: where the window
// benchmarks start playing. Returns the head's loop index.
inline std::size_t StartAtTopSpeed(frmSnake& w, const std::vector<Cell>& loop, std::size_t length) {
    const std::size_t head = PlaceOnLoop(loop, length);
    modSnake::Score = 500;
    w.lblScore.SetCaption("Score:  500");
    w.DrawBoard();
    return head;
}

// After a tick has moved the head one cell on from loop index `head`: follows it
// and heads for the loop's next cell.
inline void SteerAlong(const std::vector<Cell>& loop, std::size_t& head) {
    head = (head + 1) % loop.size();
    modSnake::Direction = Heading(loop[head], loop[(head + 1) % loop.size()]);
}
