// Steps the end-to-end tests take with the running game: starting it, playing a
// game into the Top Ten, entering a name, reading the Top Ten grid, quitting.
#pragma once

#include "tests/e2e/x_session.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

inline const std::string kMain = "Coilrun by Quonbry";
inline const std::string kTopTen = "Top Ten Scores";

// Waits for the main window and moves it to the top left corner, clear of the
// centre of the screen where the Top Ten window opens. Throws when a "File Not
// Found" box comes first, or when the game ends or shows no window; `log` holds
// its output.
WindowId StartUp(const XSession& x, Process& game, const std::filesystem::path& log);

// Waits for a second visible window titled `title` besides `other` (a second copy's);
// 0 when none came within the timeout.
WindowId WaitForAnotherWindow(const XSession& x, const std::string& title, WindowId other,
                              Millis timeout);

// Plays games until one scores 5 and returns its "Winner..." prompt: the head
// goes along the top row, turns down column 5 onto the food at (5,5) and runs
// into the bottom wall. A game whose turn came too late or too early ends with 0,
// its "Game Over" box is closed, and the next game presses Down as many steps
// earlier or later. `afterTurn` runs right after each Down.
WindowId PlayIntoTheTopTen(const XSession& x, WindowId main,
                           const std::function<void()>& afterTurn = {});

// Types the name into the prompt and confirms it; returns the Top Ten window
// that then opens.
WindowId EnterName(const XSession& x, WindowId prompt, const std::string& name);

// Presses Ctrl+Q in the main window and waits for the game to end. Empty when it
// ended with status 0 within the timeout, otherwise what went wrong, with the
// game's output when `log` is given.
std::string QuitWithCtrlQ(const XSession& x, WindowId main, Process& game, Millis timeout = 5s,
                          const std::filesystem::path& log = {});

// What is drawn inside one cell of the Top Ten grid, away from its lines.
struct Inked {
    int ink = 0;
    int red = 0;
    // The columns of the leftmost and rightmost red pixels.
    int left = 1 << 30;
    int right = -1;
};

enum class TopTenColumn { Rank, Name, Score };

// The ink in a cell of the Top Ten grid, `row` counting from 1, in a shot of
// the Top Ten window; what lies outside the shot counts as paper.
Inked InkIn(const Image& shot, int row, TopTenColumn column);

// The real, effective, saved and file-system groups of a running process.
std::vector<std::string> GroupsOf(pid_t pid);

} // namespace e2e
