// The built game read through the real AT-SPI stack, as a screen reader reads it:
// the board's name and its description in each state, the menu shortcuts, the
// score label.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace e2e {
namespace {

// "what: value" lines of the reader's output.
std::map<std::string, std::string> Lines(const std::string& output) {
    std::map<std::string, std::string> read;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (const auto colon = line.find(": "); colon != std::string::npos) {
            read[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    return read;
}

TEST(EndToEnd, ScreenReaderReadsTheBoardMenusAndScore) {
    for (const char* tool : {"/usr/bin/dbus-run-session", "/usr/libexec/at-spi-bus-launcher"}) {
        if (access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is missing (Debian packages dbus, at-spi2-core)";
        }
    }
    XSession x;
    if (x.Run({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0) {
        GTEST_SKIP() << "python3 cannot import pyatspi (Debian package python3-pyatspi)";
    }
    GameCopy game;
    std::string table = "[Top Ten]\r\nName1=Ada\r\nScore1=150\r\nName2=Bob\r\nScore2=20\r\n";
    for (int n = 3; n <= 10; ++n) {
        table += "Name" + std::to_string(n) + "=\r\nScore" + std::to_string(n) + "=0\r\n";
    }
    std::ofstream(game.Ini(), std::ios::binary) << table;
    // Qt answers on the accessibility bus without waiting for a desktop to ask.
    game.SetEnvironment({{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}});
    const std::string reader = COILRUN_SOURCE_DIR "/tests/e2e/read_accessible_tree.py";
    // The game and the reader share one private session bus.
    Process session = game.Start(
        x,
        {"--", "sh", "-c",
         "\"$0\" & game=$!; /usr/bin/python3 \"$1\"; status=$?; kill $game; exit $status",
         game.Executable().string(), reader},
        "dbus-run-session");
    const auto status = session.WaitFor(90s);
    const std::string output = ReadFile(game.Log());
    ASSERT_TRUE(status) << "the reader did not finish; its output:\n" << output;
    const auto read = Lines(output);
    const auto at = [&](const std::string& key) {
        const auto found = read.find(key);
        return found == read.end() ? std::string("(nothing)") : found->second;
    };
    EXPECT_EQ(at("board"), "Board") << output;
    EXPECT_EQ(at("board at start"), "Score 0, no game yet");
    EXPECT_EQ(at("board in a game"), "Score 0, running");
    EXPECT_EQ(at("board paused"), "Score 0, paused");
    EXPECT_EQ(at("board resumed"), "Score 0, running");
    EXPECT_EQ(at("board after the game"), "Score 0, game over");
    EXPECT_EQ(at("menu item New Game"), "F2");
    EXPECT_EQ(at("menu item Exit"), "Ctrl+Q");
    EXPECT_EQ(at("menu item Pause"), "Ctrl+P");
    EXPECT_EQ(at("score label"), "Score: 0");

    // The Top Ten window: one table, its headers, its rows in reading order.
    EXPECT_EQ(at("tables in the Top Ten window"), "1");
    EXPECT_EQ(at("table size"), "10 rows, 3 columns");
    EXPECT_EQ(at("column descriptions"), "Rank|Name|Score");
    EXPECT_EQ(at("column headers"), "Rank|Name|Score");
    std::string rows = "1|Ada|150|2|Bob|20";
    for (int n = 3; n <= 10; ++n) {
        rows += "|" + std::to_string(n) + "||0";
    }
    EXPECT_EQ(at("cells in order"), rows);
    EXPECT_EQ(at("cell (3, 2)"), "");
    EXPECT_EQ(at("table focusable"), "True");
    EXPECT_EQ(at("table focused with its window"), "yes");

    // The final-score box reads as before.
    EXPECT_EQ(at("box labels"), "Final Score:  0");
    EXPECT_EQ(at("box buttons"), "OK");
}

} // namespace
} // namespace e2e
