// A real main window, shown on the offscreen platform, for the benchmarks. Cue
// requests are counted instead of played, unless the game is made with real
// cues: then the game's own sounds play on SDL's dummy driver. Dialogs are counted
// instead of shown; the profile and the sounds live in a temporary folder.
#pragma once

#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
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

// Every cell of the board, row by row, each row running the other way from the
// one above: the tail at (0, 0), the head at (24, 24).
inline std::vector<Cell> WholeBoard() {
    std::vector<Cell> cells;
    for (std::uint8_t y = 0; y < 25; ++y) {
        for (std::uint8_t i = 0; i < 25; ++i) {
            const auto x = static_cast<std::uint8_t>(y % 2 == 0 ? i : 24 - i);
            cells.push_back(Cell{x, y});
        }
    }
    return cells;
}

// A closed path through the 600 cells of columns 0 to 23, so a snake can follow
// it for ever: down column 0, up column 1 and so on from row 1, then back along
// row 0. Column 24 stays free for the food.
inline std::vector<Cell> Loop() {
    std::vector<Cell> cells;
    cells.push_back(Cell{0, 0});
    for (std::uint8_t x = 0; x < 24; ++x) {
        for (std::uint8_t i = 1; i <= 24; ++i) {
            const auto y = static_cast<std::uint8_t>(x % 2 == 0 ? i : 25 - i);
            cells.push_back(Cell{x, y});
        }
    }
    for (std::uint8_t x = 23; x >= 1; --x) {
        cells.push_back(Cell{x, 0});
    }
    return cells;
}

// The heading that takes a snake from `from` to the neighbouring cell `to`.
inline std::uint8_t Heading(Cell from, Cell to) {
    if (to.x > from.x)
        return DirRight;
    if (to.x < from.x)
        return DirLeft;
    if (to.y > from.y)
        return DirDown;
    return DirUp;
}

// Whether every step of the loop, the last back to the first, is to a neighbour.
inline bool IsClosedPath(const std::vector<Cell>& loop) {
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const Cell a = loop[i];
        const Cell b = loop[(i + 1) % loop.size()];
        if (std::abs(a.x - b.x) + std::abs(a.y - b.y) != 1) {
            return false;
        }
    }
    return true;
}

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
