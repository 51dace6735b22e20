// The main window on the offscreen platform: layout, menus, start-up, Pause and Exit.
#include "game_fixture.h"
#include "shown_window.h"

#include "display/sprites.h"

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QWidget>

#include <filesystem>
#include <memory>

using namespace modSnake;

namespace {} // namespace

using MainWindowTest = GameTest;

// This test reads the window's state as it stands before any click or tick, so each value is what
// construction and start-up leave behind. PlayArea is the one visible picture box, while the other
// four are hidden drawing surfaces.
TEST_F(MainWindowTest, HoldsTheBoardTheScoreLabelTheHiddenSpritesAndAStoppedTimer) {
    const toolkit::Form& form = snake->Form;
    EXPECT_EQ(form.Caption(), "Coilrun by Quonbry");
    EXPECT_EQ(form.ClientWidth(), 250);
    EXPECT_EQ(form.ClientHeight(), 276);
    EXPECT_EQ(form.Buttons(), toolkit::Form::TitleButtons::MinimizeAndClose);
    // The four-iterator form of std::equal also compares lengths, so an icon with pixels missing
    // or added fails instead of being read past its end.
    EXPECT_TRUE(std::equal(form.IconPixels().begin(), form.IconPixels().end(),
                           sprites::Icon().begin(), sprites::Icon().end()));

    EXPECT_EQ(snake->PlayArea.Left(), 0);
    EXPECT_EQ(snake->PlayArea.Top(), 0);
    EXPECT_EQ(snake->PlayArea.ScaleWidth(), 250.0f);
    EXPECT_EQ(snake->PlayArea.ScaleHeight(), 250.0f);
    EXPECT_TRUE(snake->PlayArea.Visible());
    EXPECT_FALSE(snake->PlayArea.PersistentImage());
    EXPECT_EQ(snake->PlayArea.BackColor(), Black);

    EXPECT_EQ(snake->lblScore.Caption(), "Score: 0");
    EXPECT_EQ(snake->lblScore.Left(), 5);
    EXPECT_EQ(snake->lblScore.Top(), 255);
    EXPECT_EQ(snake->lblScore.Width(), 66);
    EXPECT_EQ(snake->lblScore.Height(), 16);

    // The hidden boxes keep a persistent image, unlike PlayArea, so what is drawn on them can be
    // read back later without their ever being shown.
    for (toolkit::PictureBox* hidden :
         {&snake->Buffer, &snake->picSnake, &snake->picFood, &snake->picSnakeHead}) {
        EXPECT_FALSE(hidden->Visible());
        EXPECT_TRUE(hidden->PersistentImage());
    }
    // The sprites are stored row by row, 10 pixels wide, so the pixel at x 2, y 3 is index 3 * 10
    // + 2 = 32. An off-centre pixel also catches swapped axes, which would read index 23.
    EXPECT_EQ(snake->picSnake.hDC()->At(2, 3), sprites::Body()[32]);
    EXPECT_EQ(snake->picSnakeHead.hDC()->At(2, 3), sprites::Head()[32]);
    EXPECT_EQ(snake->picFood.hDC()->At(2, 3), sprites::Food()[32]);
    EXPECT_FALSE(snake->Timer1.Enabled());
    EXPECT_EQ(snake->Timer1.Interval(), 150);
}

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndShortcuts) {
    struct Item {
        std::string caption, shortcut;
    };
    const std::vector<std::pair<std::string, std::vector<Item>>> expected{
        {"&File", {{"&New Game", "F2"}, {"E&xit", "Ctrl+Q"}}},
        {"&Options", {{"&Pause", "Ctrl+P"}, {"&Top Ten", ""}}},
    };
    const auto& menus = snake->Form.Menus();
    // The sizes are asserted, not merely expected, here and again for each menu's items, because
    // the loops index the expected table by the position in the real one and a surplus menu would
    // run past its end.
    ASSERT_EQ(menus.size(), expected.size());
    for (std::size_t m = 0; m < menus.size(); ++m) {
        EXPECT_EQ(menus[m]->Caption(), expected[m].first);
        ASSERT_EQ(menus[m]->Items().size(), expected[m].second.size());
        for (std::size_t i = 0; i < menus[m]->Items().size(); ++i) {
            EXPECT_EQ(menus[m]->Items()[i]->Caption(), expected[m].second[i].caption);
            EXPECT_EQ(menus[m]->Items()[i]->Shortcut(), expected[m].second[i].shortcut);
        }
    }
}

TEST_F(MainWindowTest, StartUpPreparesTheStateAndTheBuffer) {
    EXPECT_EQ(IniPath, folder.Path() + "/Coilrun.ini");
    EXPECT_TRUE(KeyReady);
    EXPECT_FALSE(MadeTopTen);
    EXPECT_EQ(snake->Buffer.ScaleWidth(), 250.0f);
    EXPECT_EQ(snake->Buffer.ScaleHeight(), 250.0f);
    // No game exists until New Game is chosen: the body is empty, so code that looks at
    // Snake.back() needs a game to have been started first.
    EXPECT_TRUE(Snake.empty());
    EXPECT_EQ(Direction, 0);
    EXPECT_TRUE(topTen->Form.Loaded()) << "the Top Ten window is loaded hidden";
    EXPECT_FALSE(topTen->Form.IsShown());
}

TEST_F(MainWindowTest, AMissingProfileIsReportedBeforeTheWindowComesUp) {
    std::filesystem::remove(folder.File("Coilrun.ini"));
    // A second pair of windows is built after the file is removed, so that their whole start-up
    // runs without it. The Top Ten form is declared first because frmSnake is given it, and locals
    // are destroyed in reverse order.
    frmTopTen freshTopTen;
    frmSnake fresh(freshTopTen);
    int messages = 0;
    int whileShown = 0;
    toolkit::SetDialogSeam({[&](const std::string& text, const std::string& title, int style) {
                                ++messages;
                                // The window's state is sampled while each box is up. A check
                                // after LoadAndShow() could not tell whether the boxes came before
                                // the window or after it.
                                whileShown += fresh.Form.IsShown() ? 1 : 0;
                                EXPECT_EQ(text, folder.File("Coilrun.ini") + " not found.");
                                EXPECT_EQ(title, "File Not Found");
                                EXPECT_EQ(style, toolkit::MB_ICONERROR);
                            },
                            {}});

    fresh.LoadAndShow();

    // One box comes up per failed read, not one per start-up: ten entries with a name and a score
    // each make 20.
    EXPECT_EQ(messages, 20);
    EXPECT_EQ(whileShown, 0);
    EXPECT_TRUE(fresh.Form.IsShown());
    EXPECT_FALSE(std::filesystem::exists(folder.File("Coilrun.ini"))) << "reading creates nothing";
}

// Not the working folder, not a guess: where this very executable lies.
TEST(ProgramFolderTest, IsTheFolderOfTheRunningExecutable) {
    // Clearing the folder set earlier makes ProgramFolder() find the executable's own folder. The
    // expected path goes through canonical(), which resolves symbolic links, so the answer has to
    // be a resolved path too.
    toolkit::SetProgramFolder({});
    EXPECT_EQ(toolkit::ProgramFolder(),
              std::filesystem::canonical(COILRUN_BINARY_DIR "/tests").string());
}

TEST_F(MainWindowTest, ShowsCentredWithTheBoardFocused) {
    snake->LoadAndShow();
    // Showing a window only queues part of the work, so the pending events are run before focus
    // and geometry are read.
    toolkit::DoEvents();
    QWidget* window = ShownWindow("Coilrun by Quonbry");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(snake->PlayArea.HasFocus());
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the border is fixed";
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    // Centres are whole pixels and halves are rounded, so a difference of up to 2 is accepted. The
    // available geometry leaves out space the desktop reserves for panels.
    EXPECT_NEAR(window->geometry().center().x(), screen.center().x(), 2);
    EXPECT_NEAR(window->geometry().center().y(), screen.center().y(), 2);
}

TEST_F(MainWindowTest, TheScoreLabelHasAThinBorderAndFitsTheLongestScore) {
    snake->LoadAndShow();
    snake->lblScore.SetCaption("Score:  3100");
    QWidget* window = ShownWindow("Coilrun by Quonbry");
    ASSERT_NE(window, nullptr);
    QLabel* label = nullptr;
    // The label is found by its text, which is why the caption is set before the search. The
    // caption has two blanks, the second standing where a minus sign would go.
    for (QLabel* candidate : window->findChildren<QLabel*>()) {
        if (candidate->text() == "Score:  3100") {
            label = candidate;
        }
    }
    ASSERT_NE(label, nullptr);
    const QImage image = label->grab().toImage();
    // The reference pixel lies 3 in from the right edge at mid-height, inside the border. The left
    // and top edges must differ from it, which shows that a frame is really painted.
    const QRgb inside = image.pixel(image.width() - 3, image.height() / 2);
    EXPECT_NE(image.pixel(0, image.height() / 2), inside) << "left edge";
    EXPECT_NE(image.pixel(image.width() / 2, 0), inside) << "top edge";
    // contentsRect() leaves out the frame, so the text has to fit in the space within the border
    // and not just in the label's full width.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
}

TEST_F(MainWindowTest, PauseBlanksTheBoardAndResumesAtTheSameSpeed) {
    snake->mnuNewGame_Click();
    // New Game leaves the head at column 4 of row 0, and this tick moves it to column 5. Cells are
    // 10 pixels wide, so pixel (52, 3) checked below lies in the head's cell, at x 2, y 3.
    snake->Timer1_Timer();
    // 110 differs from the starting 150, so a resume that reset the speed would show up.
    snake->Timer1.SetInterval(110);
    snake->lblScore.SetCaption("Score:  100");
    const std::vector<Cell> body = Snake;

    snake->mnuOptionsPause_Click();

    EXPECT_FALSE(snake->Timer1.Enabled());
    EXPECT_EQ(snake->PlayArea.hDC()->At(52, 3), Black);
    EXPECT_NE(snake->Buffer.hDC()->At(52, 3), Black) << "Buffer keeps the last frame";
    EXPECT_EQ(Snake, body);
    EXPECT_EQ(snake->lblScore.Caption(), "Score:  100");

    // The same menu item resumes the game. It starts the timer but draws nothing, so the board
    // stays black until a tick paints the next frame.
    snake->mnuOptionsPause_Click();

    EXPECT_TRUE(snake->Timer1.Enabled());
    EXPECT_EQ(snake->Timer1.Interval(), 110);
    EXPECT_EQ(snake->PlayArea.hDC()->At(52, 3), Black) << "black until the next tick";
}

TEST_F(MainWindowTest, PauseWithNoGameToResumeDoesNothing) {
    // A Pause that merely flipped the timer would start it here, with no body for the tick to
    // move.
    snake->mnuOptionsPause_Click(); // idle: no snake yet
    EXPECT_FALSE(snake->Timer1.Enabled());

    snake->mnuNewGame_Click();
    // The body is listed tail first, so the head is (0, 0). Moving up takes it off the board, and
    // the tick ends the game.
    PlaceSnake({{0, 1}, {0, 0}}, DirUp);
    snake->Timer1_Timer(); // the game ends
    ASSERT_FALSE(Alive);
    snake->mnuOptionsPause_Click();
    EXPECT_FALSE(snake->Timer1.Enabled());
}

TEST_F(MainWindowTest, TheTimerRunsTheTick) {
    // Elsewhere the tests call Timer1_Timer() by hand. Here the timer itself has to fire and reach
    // the tick through the event loop.
    realTicks = true;
    snake->mnuNewGame_Click();
    snake->Timer1.SetInterval(1);
    const Cell start = Snake.back();
    // The loop stops at the first move and gives up after 200 rounds of at least a millisecond
    // each, so a timer that never fires fails the test instead of hanging it.
    for (int i = 0; i < 200 && Snake.back() == start; ++i) {
        toolkit::DoEvents();
        usleep(1000);
    }
    EXPECT_NE(Snake.back(), start);
}

// Exit and closing end the process at once with status 0, so each runs in a child.
class ExitTest : public GameTest {
protected:
    // The threadsafe style starts the test program afresh for the child instead of continuing from
    // a bare fork, which matters because a fork copies only the calling thread.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Exit must not return to the tick that triggered it. If it did, the lines after Timer1_Timer()
// would run and abort() would end the child by a signal, which does not count as exit status 0.
TEST_F(ExitTest, ExitEndsTheProgramFromInsideATick) {
    EXPECT_EXIT(
        {
            snake->LoadAndShow();
            snake->mnuNewGame_Click();
            // Exit arrives inside the tick, with the move cue, before the frame is drawn.
            onCue = [&](const CueRequest& cue) {
                // Cues other than the move cue are let through, so Exit happens at that one point
                // in the tick.
                if (cue.path.ends_with("Move.wav")) {
                    snake->mnuFileExit_Click();
                }
            };
            snake->Timer1_Timer();
            std::fprintf(stderr, "the interrupted tick resumed\n");
            std::abort();
        },
        testing::ExitedWithCode(0), "");
}

// The Top Ten window is opened first, and its unload handler writes the text that the parent looks
// for on the child's stderr. Both that text and status 0 are needed, and abort() catches a close()
// that returns.
TEST_F(ExitTest, ClosingTheWindowClosesTheTopTenAndEndsTheProgram) {
    EXPECT_EXIT(
        {
            snake->LoadAndShow();
            snake->mnuOptionsTopTen_Click();
            topTen->Form.onUnload = [] { std::fprintf(stderr, "top ten closed\n"); };
            ShownWindow("Coilrun by Quonbry")->close();
            std::abort();
        },
        testing::ExitedWithCode(0), "top ten closed");
}

TEST_F(MainWindowTest, TheMenuBarsOverflowButtonKeepsItsIconThoughItIsReadLate) {
    snake->Form.Show();
    QWidget* window = ShownWindow("Coilrun by Quonbry");
    ASSERT_NE(window, nullptr);
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    auto* overflow = bar->findChild<QToolButton*>();
    ASSERT_NE(overflow, nullptr);
    // The style Qt would have used, made afresh: its icon read the usual way.
    const QStyle* used = QApplication::style();
    // A proxy style wraps the real one, so it is unwrapped to get the name under which the factory
    // can create an independent copy, which the unique_ptr owns.
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(used)) {
        used = proxy->baseStyle();
    }
    const std::unique_ptr<QStyle> plain(QStyleFactory::create(used->name()));
    ASSERT_NE(plain, nullptr);
    const QIcon wanted = plain->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    for (int side : {16, 32}) {
        const QImage seen = overflow->icon().pixmap(side, side).toImage();
        // Two null images compare equal, so the button's image is first shown to exist. Both sizes
        // are checked because an icon can hold separate pixmaps for each.
        EXPECT_FALSE(seen.isNull()) << side;
        EXPECT_EQ(seen, wanted.pixmap(side, side).toImage()) << side;
    }
}
