// The Windows build, coilrun.exe, under wine64 in a private X server, driven by real
// key presses: its window and first frame, New Game and steering, the end at the
// wall, the "Winner..." prompt, the Top Ten window and the table it saves; and a
// start without its table; two copies at once in one folder.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/wine_game.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

TEST_F(WineGame, PlaysFromTheFirstFrameToTheTopTenAndSavesTheTable) {
    Process wine = Start();
    // A fresh prefix is made on the first start, which takes a while.
    PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !wine.Running(); }, 120s, 100ms);
    const WindowId main = StartUp(x, wine, log);
    EXPECT_EQ(x.WindowName(main), kMain);
    const int menuBar = x.GeometryOf(main).height - kClientHeight;
    ASSERT_GT(menuBar, 10) << "no menu bar above the client area";

    // The first frame: an all-black board of 250 x 250.
    const Image idle = x.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 10s,
        "an all-black board under the menu bar");
    EXPECT_EQ(idle.width, kBoard);

    // F2: the snake along the top row, its head leading, the food at (5,5).
    x.Keys(main, {"F2"});
    const Image first = x.ShotWhen(
        main, [&](const Image& s) { return BoardView(s, menuBar).Head().has_value(); }, 10s,
        "a red head on the board after F2");
    const auto head = BoardView(first, menuBar).Head();
    ASSERT_EQ(head->y, 0) << "the head starts on the top row, seen at " << ToString(*head);
    ASSERT_TRUE(head->x >= 4 && head->x <= 8) << "head seen at " << ToString(*head);
    EXPECT_EQ(BoardView(first, menuBar).DifferenceFrom(SnakeAfterTurn(head->x, 0, 5), {5, 5}), "")
        << "four green balls behind the head, a blue ball at (5,5), black elsewhere";

    // Down steers the head down its column, and the game ends at the bottom wall:
    // either through the food at (5,5) into the Top Ten, or with nothing scored.
    x.Keys(main, {"Down"});
    const Image turned = x.ShotWhen(
        main,
        [&](const Image& s) {
            const auto h = BoardView(s, menuBar).Head();
            return h && h->y >= 2;
        },
        10s, "the head to go down after Down");
    const Cell down = *BoardView(turned, menuBar).Head();
    EXPECT_GE(down.x, head->x);
    EXPECT_LE(down.x, head->x + 3) << "the turn came late: head went down column " << down.x;

    const std::string ending = x.WaitForAnyOf({"Winner...", "Game Over"}, 20s);
    ASSERT_FALSE(ending.empty()) << "the game did not end at the wall";
    std::string name = "Wine Player";
    WindowId prompt = 0;
    if (ending == "Game Over") {
        // It missed the food: close the box and play once more, turning at column 5.
        x.Keys(x.WaitForWindow("Game Over", 1s), {"Return"});
        x.WaitUntilGone("Game Over", 5s);
        prompt = PlayIntoTheTopTen(x, main);
    } else {
        prompt = x.WaitForWindow("Winner...", 1s);
    }
    const WindowId topTen = EnterName(x, prompt, name);

    // The Top Ten window: its client alone, the best entry in red, none below it.
    const Image grid = x.ShotWhen(
        topTen,
        [](const Image& s) {
            if (s.width != 321 || s.height != 226 || InkIn(s, 1, TopTenColumn::Name).red == 0 ||
                InkIn(s, 1, TopTenColumn::Score).red == 0) {
                return false;
            }
            // Wine paints the labels one by one, in no set order: wait for every rank.
            for (int row = 1; row <= 10; ++row) {
                if (InkIn(s, row, TopTenColumn::Rank).ink == 0) {
                    return false;
                }
            }
            return true;
        },
        10s, "the Top Ten window painted with every rank, the first row red");
    for (int row = 2; row <= 10; ++row) {
        EXPECT_GT(InkIn(grid, row, TopTenColumn::Rank).ink, 0) << "no rank in row " << row;
        EXPECT_EQ(InkIn(grid, row, TopTenColumn::Name).ink, 0) << "a name in row " << row;
        EXPECT_EQ(InkIn(grid, row, TopTenColumn::Score).red, 0) << "red score in row " << row;
    }

    // The table: the twenty keys in order, the new entry first.
    const auto lines = Lines(ReadFile(game / "Coilrun.ini"));
    ASSERT_EQ(lines.size(), 21u) << ReadFile(game / "Coilrun.ini");
    EXPECT_EQ(lines[0], "[Top Ten]");
    EXPECT_EQ(lines[1], "Name1=" + name);
    EXPECT_EQ(lines[2], "Score1=5");
    for (int n = 2; n <= 10; ++n) {
        EXPECT_EQ(lines[std::size_t(2 * n - 1)], "Name" + std::to_string(n) + "=");
        EXPECT_EQ(lines[std::size_t(2 * n)], "Score" + std::to_string(n) + "=0");
    }
    EXPECT_EQ(QuitWithCtrlQ(x, main, wine, 10s), "");
}

TEST_F(WineGame, WithoutItsTableTheGameSaysSoForEachOfTheTwentyKeys) {
    fs::remove(game / "Coilrun.ini");
    Process wine = Start();
    int boxes = 0;
    for (; boxes < 21; ++boxes) {
        const std::string seen = x.WaitForAnyOf({"File Not Found", kMain}, boxes == 0 ? 120s : 10s);
        if (seen != "File Not Found") {
            break;
        }
        x.Keys(x.WaitForWindow("File Not Found", 1s), {"Return"});
        PollUntil([&] { return x.VisibleWindows("File Not Found").empty(); }, 5s);
    }
    EXPECT_EQ(boxes, 20) << "one \"File Not Found\" box for each name and score";
    const WindowId main = x.WaitForWindow(kMain, 10s);
    EXPECT_EQ(QuitWithCtrlQ(x, main, wine, 10s), "");
}

// The [Top Ten] keys of a table as name to value.
std::map<std::string, std::string> TopTenKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    bool inSection = false;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with("[")) {
            inSection = line == "[Top Ten]";
        } else if (const auto equals = line.find('='); inSection && equals != std::string::npos) {
            keys.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return keys;
}

// Two copies in one folder, both started on the empty table: the second to save
// still keeps the first one's entry, taken from the file under its lock, and places
// its own behind it.
TEST_F(WineGame, TwoCopiesAtOnceKeepBothEntries) {
    Process first = Start();
    PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !first.Running(); }, 120s, 100ms);
    const WindowId firstMain = StartUp(x, first, log);
    Process second = Start(dir.Path() / "second.log");
    const WindowId secondMain = WaitForAnotherWindow(x, kMain, firstMain, 60s);
    ASSERT_NE(secondMain, 0u) << "the second copy's window did not appear";
    // Wine hands the keys to its own active window whatever has the X focus: a click
    // on a copy's score line makes it the active one.
    const auto activate = [&](WindowId id) {
        const Geometry g = x.GeometryOf(id);
        const ToolResult click = x.Run({"xdotool", "mousemove", std::to_string(g.x + g.width / 2),
                                        std::to_string(g.y + g.height - 4), "click", "1"});
        ASSERT_EQ(click.status, 0) << click.err;
    };
    activate(firstMain);
    EnterName(x, PlayIntoTheTopTen(x, firstMain), "Ada");
    const auto saved = [&](const std::vector<std::string>& names) {
        auto keys = TopTenKeys(ReadFile(game / "Coilrun.ini"));
        for (std::size_t n = 1; n <= names.size(); ++n) {
            const std::string at = std::to_string(n);
            if (keys["Name" + at] != names[n - 1] || keys["Score" + at] != "5") {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(PollUntil([&] { return saved({"Ada"}); }, 5s)) << "the first copy's save:\n"
                                                               << ReadFile(game / "Coilrun.ini");
    ASSERT_EQ(QuitWithCtrlQ(x, firstMain, first, 10s), "") << "the first copy";
    x.WaitUntilGone(kTopTen, 5s);

    // The second copy read the table before Ada entered it.
    x.Move(secondMain, 0, 0);
    activate(secondMain);
    EnterName(x, PlayIntoTheTopTen(x, secondMain), "Bob");
    PollUntil([&] { return saved({"Ada", "Bob"}); }, 5s);
    auto keys = TopTenKeys(ReadFile(game / "Coilrun.ini"));
    for (int n = 1; n <= 10; ++n) {
        const std::string at = std::to_string(n);
        EXPECT_EQ(keys["Name" + at], n == 1 ? "Ada" : n == 2 ? "Bob" : "") << "Name" << at;
        EXPECT_EQ(keys["Score" + at], n <= 2 ? "5" : "0") << "Score" << at;
    }
    EXPECT_EQ(QuitWithCtrlQ(x, secondMain, second, 10s), "") << "the second copy";
}

// A shot of the scaled board brought back to 250 x 250 by taking the pixel under
// each cell pixel's centre, with the menu bar's height kept above it.
Image Unscaled(const Image& shot, int top, int dpi) {
    Image board;
    board.width = kBoard;
    board.height = top + kBoard;
    board.pixels.assign(std::size_t(board.width) * board.height, 0);
    for (int y = 0; y < kBoard; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            board.pixels[std::size_t(top + y) * kBoard + x] =
                shot.At((2 * x + 1) * dpi / 192, top + (2 * y + 1) * dpi / 192);
        }
    }
    return board;
}

// After F2, the board of a window scaled to `dpi`: the window as wide as the scaled
// board, the snake and food where they start, and every pixel one of the sprites'
// own colours or black, as nearest neighbour gives (smoothing would mix neighbours
// into colours of its own).
void ExpectBoardInWholePixels(const XSession& x, WindowId main, int dpi) {
    const int side = kBoard * dpi / 96;
    const Geometry g = x.GeometryOf(main);
    ASSERT_EQ(g.width, side) << "the window is not scaled to " << dpi << " dots per inch";
    const int menuBar = g.height - kClientHeight * dpi / 96;
    ASSERT_GT(menuBar, 10);

    x.Keys(main, {"F2"});
    const Image first = x.ShotWhen(
        main,
        [&](const Image& s) {
            return BoardView(Unscaled(s, menuBar, dpi), menuBar).Head().has_value();
        },
        10s, "a red head on the scaled board after F2");
    const Image board = Unscaled(first, menuBar, dpi);
    const auto head = BoardView(board, menuBar).Head();
    ASSERT_EQ(head->y, 0) << "head seen at " << ToString(*head);
    EXPECT_EQ(BoardView(board, menuBar).DifferenceFrom(SnakeAfterTurn(head->x, 0, 5), {5, 5}), "");

    std::set<std::uint32_t> own{0};
    for (Sprite sprite : {Sprite::Body, Sprite::Head, Sprite::Food}) {
        for (int row = 0; row < kCell; ++row) {
            for (int column = 0; column < kCell; ++column) {
                own.insert(SpritePixel(sprite, row, column));
            }
        }
    }
    int mixed = 0;
    for (int y = 0; y < side; ++y) {
        for (int px = 0; px < side; ++px) {
            mixed += own.count(first.At(px, menuBar + y)) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(mixed, 0) << "pixels of the scaled board in colours no sprite has";
}

class ScaledWineGame : public WineGame, public ::testing::WithParamInterface<int> {};

TEST_P(ScaledWineGame, TheBoardIsDrawnInWholePixelsOfTheSprites) {
    const int dpi = GetParam();
    SetDpi(dpi);
    Process wine = Start();
    PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !wine.Running(); }, 120s, 100ms);
    const WindowId main = StartUp(x, wine, log);
    ExpectBoardInWholePixels(x, main, dpi);
    EXPECT_EQ(QuitWithCtrlQ(x, main, wine, 10s), "");
}

// Moved to a screen of 150 %, as Windows tells a per-monitor aware program (Wine never
// does, so a helper sends the message): the window takes the place offered and the
// size that holds the layout at the new scaling, and the board is drawn again in
// whole pixels.
TEST_F(WineGame, ADpiChangeResizesTheWindowAndRedrawsTheBoardInWholePixels) {
    Process wine = Start();
    PollUntil([&] { return !x.VisibleWindows(kMain).empty() || !wine.Running(); }, 120s, 100ms);
    const WindowId main = StartUp(x, wine, log);
    ASSERT_EQ(x.GeometryOf(main).width, kBoard);
    const fs::path offered = dir.Path() / "offered.txt";
    Process send(
        {kWine,
         (fs::path(kWindowsBin).parent_path() / "test-tools" / "send_dpi_changed.exe").string(),
         kMain, "144"},
        env, offered);
    const auto status = send.WaitFor(60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "send_dpi_changed failed: " << ReadFile(offered);
    int left = 0, top = 0, width = 0, height = 0;
    std::istringstream(ReadFile(offered)) >> left >> top >> width >> height;
    ASSERT_GT(width, kBoard * 144 / 96) << ReadFile(offered);
    PollUntil([&] { return x.GeometryOf(main).width == kBoard * 144 / 96; }, 5s);
    const Geometry after = x.GeometryOf(main);
    EXPECT_EQ(after.x, 0) << "the window moved";
    EXPECT_EQ(after.y, 0) << "the window moved";
    ExpectBoardInWholePixels(x, main, 144);
    EXPECT_EQ(QuitWithCtrlQ(x, main, wine, 10s), "");
}

INSTANTIATE_TEST_SUITE_P(Wine, ScaledWineGame, ::testing::Values(144, 192), [](const auto& info) {
    return std::to_string(info.param * 100 / 96) + "percent";
});

} // namespace
} // namespace e2e
