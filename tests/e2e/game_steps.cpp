// The steps the end-to-end tests share.
#include "tests/e2e/game_steps.h"

#include "tests/e2e/board_view.h"

#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace e2e {

// The wait ends on whichever comes first: the error box, the main window or the end of the
// process. The checks after it then work out which it was.
WindowId StartUp(const XSession& x, Process& game, const std::filesystem::path& log) {
    bool missing = false;
    PollUntil(
        [&] {
            for (const auto& [id, name] : x.VisibleTitles()) {
                missing = missing || name == "File Not Found";
            }
            return missing || !x.VisibleWindows(kMain).empty() || !game.Running();
        },
        20s, 50ms);
    // Tested before the main window, so the box is reported even when both are up.
    if (missing) {
        throw std::runtime_error("a \"File Not Found\" (\"... not found.\") box appeared at start");
    }
    if (x.VisibleWindows(kMain).empty()) {
        throw std::runtime_error("the game showed no window; its output:\n" + ReadFile(log));
    }
    const WindowId main = x.WaitForWindow(kMain, 1s);
    x.Move(main, 0, 0);
    return main;
}

WindowId WaitForAnotherWindow(const XSession& x, const std::string& title, WindowId other,
                              Millis timeout) {
    WindowId found = 0;
    PollUntil(
        [&] {
            for (WindowId id : x.VisibleWindows(title)) {
                // With several candidates the last one listed wins; the window passed as other is
                // never taken.
                found = id != other ? id : found;
            }
            return found != 0;
        },
        timeout, 50ms);
    return found;
}

WindowId PlayIntoTheTopTen(const XSession& x, WindowId main,
                           const std::function<void()>& afterTurn) {
    // Whatever the client area doesn't account for is the menu bar, and the board starts right
    // below it.
    const int menuBar = x.GeometryOf(main).height - kClientHeight;
    const auto head = [&](const Image& shot) { return BoardView(shot, menuBar).Head(); };
    // Down is pressed this many steps before column 5: on a loaded machine the shots and
    // the key come late, so a game that turned late moves the next press earlier.
    int early = 0;
    constexpr int kAttempts = 6;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        x.Keys(main, {"F2"});
        const int pressAt = 5 - early;
        const Image along = x.ShotWhen(
            main,
            [&](const Image& s) {
                // The head may have moved on between two shots, so any column from pressAt onwards
                // is accepted, not just pressAt itself.
                auto h = head(s);
                return h && h->y == 0 && h->x >= pressAt;
            },
            10s, "the head to reach column " + std::to_string(pressAt) + " on the top row");
        // Relies on ShotWhen returning a shot that met the condition, so that a head is found in
        // it.
        const int seen = head(along)->x;
        int turned = -1;
        // Past column 5 a turn can't reach the food any more. No key is pressed then, and the game
        // is left to end at the right wall with turned still -1.
        if (seen <= 5) {
            x.Keys(main, {"Down"});
            if (afterTurn) {
                afterTurn();
            }
            // The column it went down, read before the end's box can stand over the board.
            PollUntil(
                [&] {
                    const auto h = head(x.Shot(main));
                    if (h && h->y >= 1) {
                        turned = h->x;
                    }
                    // Column 24 is the last one: a head there without a turn has run the whole
                    // row, so there is nothing left to wait for.
                    return turned >= 0 || (h && h->x == kBoard / kCell - 1);
                },
                10s, 10ms);
        }
        const std::string ending = x.WaitForAnyOf({"Winner...", "Game Over"}, 15s);
        if (ending == "Winner...") {
            return x.WaitForWindow("Winner...", 1s);
        }
        if (ending.empty()) {
            throw std::runtime_error("the game did not end at a wall");
        }
        // Scored nothing: close the box and try again, pressing as much earlier as it was late.
        early += turned >= 0 ? turned - 5 : seen - pressAt + 1;
        // Keeps pressAt between 1 and 5, however far off one game was.
        early = std::clamp(early, 0, 4);
        x.Keys(x.WaitForWindow("Game Over", 1s), {"Return"});
        // The box has to be gone before the next round sends F2 to the main window.
        x.WaitUntilGone("Game Over", 5s);
    }
    throw std::runtime_error("no game scored 5 in " + std::to_string(kAttempts) + " attempts");
}

WindowId EnterName(const XSession& x, WindowId prompt, const std::string& name) {
    // The default name is selected, so typing replaces it.
    x.Type(prompt, name);
    x.Keys(prompt, {"Return"});
    x.WaitUntilGone("Winner...", 5s);
    return x.WaitForWindow(kTopTen, 5s);
}

std::string QuitWithCtrlQ(const XSession& x, WindowId main, Process& game, Millis timeout,
                          const std::filesystem::path& log) {
    x.Keys(main, {"ctrl+q"});
    const auto status = game.WaitFor(timeout);
    // Read only after the wait, so that the message includes what the game wrote while ending.
    const std::string output = log.empty() ? "" : "; its output:\n" + ReadFile(log);
    if (!status) {
        return "Ctrl+Q did not end the game within " + std::to_string(timeout.count()) + " ms" +
               output;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        // This is the raw wait status, not the exit code: on Linux an exit with 1 shows as 256.
        return "the game ended with status " + std::to_string(*status) + output;
    }
    return {};
}

Inked InkIn(const Image& shot, int row, TopTenColumn column) {
    // Client coordinates: the grid's frame sits 5 pixels above the client.
    const int top = row == 1 ? 10 : 35 + 20 * (row - 2);
    const int height = row == 1 ? 26 : 21;
    const int left = column == TopTenColumn::Rank ? 10 : column == TopTenColumn::Name ? 40 : 250;
    const int width = column == TopTenColumn::Rank ? 31 : column == TopTenColumn::Name ? 211 : 61;
    Inked found;
    if (left + 3 >= shot.width || top + 3 >= shot.height) {
        return found;
    }
    // The background is taken from the cell itself, so its colour need not be known. This pixel
    // must be free of text, or the paper would count as ink.
    const std::uint32_t paper = shot.At(left + 3, top + 3);
    // Two pixels are left out on each side to keep the grid lines from counting: row 2 is scanned
    // from 37 to 53.
    for (int y = top + 2; y < std::min(top + height - 2, shot.height); ++y) {
        for (int x = left + 2; x < std::min(left + width - 2, shot.width); ++x) {
            const std::uint32_t p = shot.At(x, y);
            if (p == paper) {
                continue;
            }
            ++found.ink;
            const int r = int(p >> 16), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            // Red pixels count as ink too. Only they move left and right, so a cell without red
            // keeps left greater than right.
            if (r > 150 && g < 110 && b < 110) {
                ++found.red;
                found.left = std::min(found.left, x);
                found.right = std::max(found.right, x);
            }
        }
    }
    return found;
}

std::vector<std::string> GroupsOf(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The four ids follow the label on one line. They stay text, and the list is empty when no
        // such line is found.
        if (line.starts_with("Gid:")) {
            std::istringstream split(line.substr(4));
            std::vector<std::string> ids;
            for (std::string id; split >> id;) {
                ids.push_back(id);
            }
            return ids;
        }
    }
    return {};
}

} // namespace e2e
