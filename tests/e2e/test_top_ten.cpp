// The built game in a real X server: a game that enters the Top Ten asks for a
// name, saves it and shows it, a restart shows the same table, an oddly named
// folder holds it all the same, and two copies at once both keep their entries.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The keys of the "Top Ten" section.
std::map<std::string, std::string> TopTenSection(const std::string& ini) {
    std::map<std::string, std::string> keys;
    std::stringstream lines(ini);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line.front() == '[') {
            inSection = line == "[Top Ten]";
        } else if (auto eq = line.find('='); inSection && eq != std::string::npos) {
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return keys;
}

// Empty when the file holds `first` with its score at position 1 and empty
// places below; otherwise what is wrong.
std::string TableProblem(const std::string& ini, const std::string& first,
                         const std::string& firstScore) {
    auto keys = TopTenSection(ini);
    std::string problems;
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "Name" + std::to_string(n), score = "Score" + std::to_string(n);
        const std::string wantName = n == 1 ? first : "", wantScore = n == 1 ? firstScore : "0";
        if (!keys.count(name) || keys[name] != wantName) {
            problems += " " + name + (keys.count(name) ? "=" + keys[name] : " missing");
        }
        if (!keys.count(score) || keys[score] != wantScore) {
            problems += " " + score + (keys.count(score) ? "=" + keys[score] : " missing");
        }
    }
    return problems.empty() ? "" : "unexpected" + problems + " in:\n" + ini;
}

bool AnyVisible(const XSession& x, const std::string& title) {
    for (const auto& [id, name] : x.VisibleTitles()) {
        if (name == title) {
            return true;
        }
    }
    return false;
}

// Empty when the window shows ranks 1 to 10, a short red name and a red score
// in row 1, and empty names with a score in the default colour below.
std::string PictureProblem(const Image& shot) {
    if (shot.width != 321 || shot.height != 226) {
        return "the shot is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    }
    std::string problems;
    for (int row = 1; row <= 10; ++row) {
        const Inked rank = InkIn(shot, row, TopTenColumn::Rank),
                    name = InkIn(shot, row, TopTenColumn::Name),
                    score = InkIn(shot, row, TopTenColumn::Score);
        const std::string at = " row " + std::to_string(row) + ":";
        if (rank.ink == 0) {
            problems += at + " no rank";
        }
        if (score.ink == 0) {
            problems += at + " no score";
        }
        if (row == 1) {
            if (name.red == 0) {
                problems += at + " no red name";
            } else if (name.right - name.left > 70) {
                problems += at + " the red name is " + std::to_string(name.right - name.left) +
                            " pixels wide, too wide for \"Ada\"";
            }
            if (score.red == 0) {
                problems += at + " the score is not red";
            }
        } else {
            if (name.ink != 0) {
                problems += at + " a name where the table holds none";
            }
            if (score.red != 0 || rank.red != 0) {
                problems += at + " red text below row 1";
            }
        }
    }
    return problems;
}

// A shot taken once the window has stopped changing.
Image SettledShot(const XSession& x, WindowId id, const std::string& what) {
    Image last = x.Shot(id);
    Image settled;
    const bool ok = PollUntil(
        [&] {
            Image next = x.Shot(id);
            const bool same = next.width == last.width && next.height == last.height &&
                              next.pixels == last.pixels;
            const bool blank = std::all_of(next.pixels.begin(), next.pixels.end(),
                                           [&](std::uint32_t p) { return p == next.pixels[0]; });
            last = std::move(next);
            if (same && !blank) {
                settled = last;
            }
            return same && !blank;
        },
        5s, 100ms);
    if (!ok) {
        throw std::runtime_error("the " + what + " did not settle to a painted picture");
    }
    return settled;
}

// Plays games until one scores 5 and returns its "Winner..." prompt. Once the
// head is past the food the snake has grown, the next food lies in the central
// block and the label has changed.
WindowId PlayGameScoringFive(const XSession& x, WindowId main, int menuBar) {
    const auto startLabel = LabelStrip(x.Shot(main), menuBar);
    return PlayIntoTheTopTen(x, main, [&] {
        std::optional<Image> past;
        PollUntil(
            [&] {
                Image s = x.Shot(main);
                auto h = BoardView(s, menuBar).Head();
                if (h && h->y >= 6) {
                    past = std::move(s);
                }
                return past.has_value() || (h && h->y == 0 && h->x > 6);
            },
            3s, 5ms);
        if (past && BoardView(*past, menuBar).Head()->x == 5) {
            const BoardView board(*past, menuBar);
            EXPECT_EQ(board.CellsShowing(Sprite::Body).size(), 5u)
                << "the snake must be one longer after eating";
            const auto food = board.CellsShowing(Sprite::Food);
            EXPECT_EQ(food.size(), 1u) << "one food on the board after eating";
            for (Cell f : food) {
                EXPECT_TRUE(f.x >= 10 && f.x <= 15 && f.y >= 10 && f.y <= 15)
                    << "the next food lies in the central block, not at " << ToString(f);
            }
            EXPECT_NE(LabelStrip(*past, menuBar), startLabel)
                << "the score label did not change on eating";
        }
    });
}

TEST(EndToEnd, TopTenKeptAcrossRuns) {
    XSession x;
    GameCopy game;
    ASSERT_EQ(TableProblem(ReadFile(game.Ini()), "", "0"), "")
        << "the shipped Coilrun.ini must hold the empty table";

    // First run: a game scoring 5 enters the empty table.
    std::string savedIni;
    Image firstPicture;
    {
        Process coilrun = game.Start(x);
        const WindowId main = StartUp(x, coilrun, game.Log());
        const int menuBar = x.GeometryOf(main).height - kClientHeight;
        EXPECT_FALSE(AnyVisible(x, kTopTen)) << "the Top Ten window must start hidden";

        const WindowId winner = PlayGameScoringFive(x, main, menuBar);
        EXPECT_FALSE(AnyVisible(x, "Game Over")) << "a qualifying score got the Game Over box";
        const WindowId topTen = EnterName(x, winner, "Ada");
        const Geometry g = x.GeometryOf(topTen);
        EXPECT_EQ(g.width, 321) << "Top Ten client width";
        EXPECT_EQ(g.height, 226) << "Top Ten client height";
        EXPECT_NEAR(g.x, (x.ScreenWidth() - 321) / 2, 1) << "Top Ten window not centred";
        EXPECT_NEAR(g.y, (x.ScreenHeight() - 226) / 2, 1) << "Top Ten window not centred";
        EXPECT_FALSE(AnyVisible(x, "Game Over")) << "a qualifying score got the Game Over box";
        x.ShotWhen(
            main, [&](const Image& s) { return BoardView(s, menuBar).AllBlack(); }, 3s,
            "the board to be cleared at the end of the game");

        PollUntil([&] { return TableProblem(ReadFile(game.Ini()), "Ada", "5").empty(); }, 5s);
        savedIni = ReadFile(game.Ini());
        EXPECT_EQ(TableProblem(savedIni, "Ada", "5"), "") << "Coilrun.ini after the game";

        firstPicture = SettledShot(x, topTen, "Top Ten window after the game");
        EXPECT_EQ(PictureProblem(firstPicture), "") << "Top Ten window after the game";

        ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "") << "the first run";
    }
    x.WaitUntilGone(kMain, 5s);
    EXPECT_FALSE(AnyVisible(x, kTopTen)) << "Exit must close the Top Ten window too";

    // Second run: the table comes back from the file.
    {
        Process coilrun = game.Start(x);
        const WindowId main = StartUp(x, coilrun, game.Log());
        EXPECT_FALSE(AnyVisible(x, kTopTen)) << "the Top Ten window must start hidden";
        x.Keys(main, {"alt+o", "t"});
        const WindowId topTen = x.WaitForWindow(kTopTen, 5s);
        const Image again = SettledShot(x, topTen, "Top Ten window after the restart");
        EXPECT_EQ(PictureProblem(again), "") << "Top Ten window after the restart";
        ASSERT_EQ(again.width, firstPicture.width);
        ASSERT_EQ(again.height, firstPicture.height);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < again.pixels.size(); ++i) {
            differing += again.pixels[i] != firstPicture.pixels[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << "the restarted game's Top Ten window differs from the one "
                                 << "shown after the game in " << differing << " pixels";

        ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "") << "the second run";
    }
    EXPECT_EQ(ReadFile(game.Ini()), savedIni) << "a run without a qualifying game changed the file";
}

// The folder's name is Latin-1, not UTF-8, and the game starts through a link
// elsewhere, as an installed copy does: the table is still found and saved
// beside the real executable, and nothing is read or written at the root.
TEST(EndToEnd, TableKeptInAFolderNamedInLatin1) {
    XSession x;
    GameCopy game("caf\xe9");
    const fs::path link = x.Scratch() / "bin" / "coilrun";
    fs::create_directories(link.parent_path());
    fs::create_symlink(game.Executable(), link);
    const bool rootIniBefore = fs::exists("/Coilrun.ini");

    Process coilrun = game.Start(x, {}, link);
    const WindowId main = StartUp(x, coilrun, game.Log());
    const int menuBar = x.GeometryOf(main).height - kClientHeight;
    EnterName(x, PlayGameScoringFive(x, main, menuBar), "Ada");
    PollUntil([&] { return TableProblem(ReadFile(game.Ini()), "Ada", "5").empty(); }, 5s);
    EXPECT_EQ(TableProblem(ReadFile(game.Ini()), "Ada", "5"), "") << "Coilrun.ini in the folder";

    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
    EXPECT_FALSE(fs::exists(link.parent_path() / "Coilrun.ini"))
        << "the table was written beside the link";
    if (!rootIniBefore) {
        EXPECT_FALSE(fs::exists("/Coilrun.ini")) << "the game wrote to the root folder";
    }
}

// Two copies of the game on one folder, both started on the empty table: the
// second to finish a game still keeps the first one's entry, and places its own
// behind it.
TEST(EndToEnd, TwoCopiesAtOnceKeepBothEntries) {
    XSession x;
    GameCopy game;
    Process first = game.Start(x);
    const WindowId firstMain = StartUp(x, first, game.Log());
    Process second = game.Start(x);
    const WindowId secondMain = WaitForAnotherWindow(x, kMain, firstMain, 15s);
    ASSERT_NE(secondMain, 0u) << "the second copy's window did not appear";
    const int menuBar = x.GeometryOf(firstMain).height - kClientHeight;

    EnterName(x, PlayGameScoringFive(x, firstMain, menuBar), "Ada");
    PollUntil([&] { return TableProblem(ReadFile(game.Ini()), "Ada", "5").empty(); }, 5s);
    ASSERT_EQ(TableProblem(ReadFile(game.Ini()), "Ada", "5"), "") << "the first copy's save";
    // Out of the way of the second copy's board, Top Ten window and all.
    ASSERT_EQ(QuitWithCtrlQ(x, firstMain, first), "") << "the first copy";
    x.WaitUntilGone(kTopTen, 5s);

    // The second copy read the table before Ada entered it.
    x.Move(secondMain, 0, 0);
    EnterName(x, PlayGameScoringFive(x, secondMain, menuBar), "Bob");
    const auto bothSaved = [&] {
        auto keys = TopTenSection(ReadFile(game.Ini()));
        return keys["Name1"] == "Ada" && keys["Score1"] == "5" && keys["Name2"] == "Bob" &&
               keys["Score2"] == "5";
    };
    PollUntil(bothSaved, 5s);
    auto keys = TopTenSection(ReadFile(game.Ini()));
    for (int n = 1; n <= 10; ++n) {
        const std::string at = std::to_string(n);
        EXPECT_EQ(keys["Name" + at], n == 1 ? "Ada" : n == 2 ? "Bob" : "") << "Name" << at;
        EXPECT_EQ(keys["Score" + at], n <= 2 ? "5" : "0") << "Score" << at;
    }

    ASSERT_EQ(QuitWithCtrlQ(x, secondMain, second), "") << "the second copy";
}

} // namespace
} // namespace e2e
