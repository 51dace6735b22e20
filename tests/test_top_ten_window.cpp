// The Top Ten window on the offscreen platform: its layout, how it is filled,
// how it comes back after the player closes it, and what it looks like.
#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "display/sprites.h"
#include "game/modSnake.h"
#include "scores/frmTopTen.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using modSnake::TopTen;

namespace {

constexpr Pixel Red = Rgb(255, 0, 0);

// Runs the deletions the toolkit leaves for later, so a closed window is gone.
void Settle() {
    // Ordinary event processing can leave deleteLater requests queued, so the next call delivers
    // them explicitly. The null receiver makes it cover every object.
    toolkit::DoEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Searches by title among all top-level widgets, hidden ones included, so a loaded but unshown
// window is found too. The result is null when no such window exists, and a raw pointer from here
// dangles once the window is destroyed.
QMainWindow* TopTenWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == "Top Ten Scores") {
            return qobject_cast<QMainWindow*>(widget);
        }
    }
    return nullptr;
}

// The frame: the one direct child of the client area.
QWidget* FrameWidget() {
    QMainWindow* window = TopTenWindow();
    if (window == nullptr) {
        return nullptr;
    }
    // Direct children only, because the lines and labels sit one level deeper, inside the frame.
    // Any count other than one gives null, so a changed layout fails the callers' null checks
    // instead of yielding an arbitrary widget.
    const auto children =
        window->centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return children.size() == 1 ? children.front() : nullptr;
}

// A control's position is relative to its container, as a widget's geometry is to its parent, so
// the two rectangles compare directly with no offset.
QRect Bounds(const toolkit::Control& control) {
    return {control.Left(), control.Top(), control.Width(), control.Height()};
}

// The widget showing a label: the label of the frame with the same bounds.
QLabel* Shown(const toolkit::Label& label) {
    // The frame is looked up afresh on each call because closing and reloading replaces the
    // widgets. Matching by bounds is enough since no two labels share a rectangle: lblPlayer(2) is
    // at 10,40 and lblPlayerName(2) at 40,40.
    QWidget* frame = FrameWidget();
    if (frame == nullptr) {
        return nullptr;
    }
    for (QLabel* widget : frame->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (widget->geometry() == Bounds(label)) {
            return widget;
        }
    }
    return nullptr;
}

// Reads the text from the Qt widgets, not from the controls' captions, so it proves what reached
// the screen. Row n lands at index n - 1; a row without a widget gets a marker, which keeps the
// later rows in place and makes the comparison fail.
std::vector<std::string> ShownColumn(const toolkit::ControlArray<toolkit::Label, 1, 10>& column) {
    std::vector<std::string> texts;
    for (int n = 1; n <= 10; ++n) {
        QLabel* label = Shown(column[n]);
        texts.push_back(label != nullptr ? label->text().toStdString() : "<missing>");
    }
    return texts;
}

// Both end points belong to the line and are in frame coordinates. They may run right to left or
// bottom to top, so code that needs a rectangle or a range takes the minimum and maximum first.
struct GridLine {
    const char* name;
    int x1, y1, x2, y2;
};

// Back to front.
const std::vector<GridLine> Grid = {
    {"Line1(0)", 10, 15, 10, 220},   {"Line2", 310, 220, 10, 220},
    {"Line3(0)", 310, 15, 10, 15},   {"Line4", 310, 220, 310, 15},
    {"Line5", 10, 40, 310, 40},      {"Line1(1)", 40, 15, 40, 220},
    {"Line1(2)", 250, 15, 250, 220}, {"Line3(1)", 310, 60, 10, 60},
    {"Line3(2)", 310, 80, 10, 80},   {"Line3(3)", 310, 100, 10, 100},
    {"Line3(4)", 310, 120, 10, 120}, {"Line3(5)", 310, 140, 10, 140},
    {"Line3(6)", 310, 160, 10, 160}, {"Line3(7)", 310, 180, 10, 180},
    {"Line3(8)", 310, 200, 10, 200},
};

// The order must match Grid entry for entry, since the two are compared by index. Line3[0] is
// among the first seven, so the loop starts at 1 and brings the total to 15.
std::vector<const toolkit::Line*> GridBackToFront(const frmTopTen& form) {
    std::vector<const toolkit::Line*> lines = {&form.Line1[0], &form.Line2, &form.Line3[0],
                                               &form.Line4,    &form.Line5, &form.Line1[1],
                                               &form.Line1[2]};
    for (int n = 1; n <= 8; ++n) {
        lines.push_back(&form.Line3[n]);
    }
    return lines;
}

// The table counts from 1 and the vector from 0, so the first entry becomes the best row. Rows
// past the last entry keep what they held, which after SetUp is the reset state.
void FillTable(const std::vector<TopTenEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TopTen[i + 1] = entries[i];
    }
}

// The score table is global, so it is reset on both sides of each test. The form is a member and
// so outlives TearDown, which closes its window while the form still exists.
class TopTenWindowTest : public ::testing::Test {
protected:
    void SetUp() override { modSnake::ResetState(); }
    void TearDown() override {
        // Windows are found by title, so one left over from this test could be picked up by the
        // next. Closing only asks for the deletion; Settle carries it out.
        form.Form.Close();
        Settle();
        modSnake::ResetState();
    }

    // The client area as drawn, in client coordinates.
    QImage Picture() {
        // The form has to be shown and settled before the grab, and it stays shown afterwards.
        // Grabbing the central widget leaves out the title bar, and since the frame starts at -5,
        // a control at y = 15 appears in image row 10.
        form.Form.Show();
        Settle();
        return TopTenWindow()->centralWidget()->grab().toImage();
    }

    frmTopTen form;
};

// --- The window ---------------------------------------------------------------

TEST_F(TopTenWindowTest, WindowIsAFixedToolWindowWithTheGameIcon) {
    form.Form.Load();
    QMainWindow* window = TopTenWindow();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(form.Form.Caption(), "Top Ten Scores");
    EXPECT_EQ(window->windowTitle(), "Top Ten Scores");
    // The outermost grid lines, at x = 10 and 310 and at y = 15 and 220, leave a 10-pixel margin
    // on all four sides of this area once the frame's 5-pixel shift is taken off.
    EXPECT_EQ(window->centralWidget()->size(), QSize(321, 226));
    EXPECT_TRUE(window->menuWidget() == nullptr) << "no menu bar";

    EXPECT_EQ(form.Form.Buttons(), toolkit::Form::TitleButtons::CloseOnly);
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    const QImage icon = window->windowIcon().pixmap(16, 16).toImage();
    // The size is asserted first because the loop indexes the sprite row by row, 16 pixels to a
    // row, and reads the image at the same coordinates.
    ASSERT_EQ(icon.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(icon.pixel(x, y), sprites::Icon()[y * 16 + x]) << "at " << x << "," << y;
        }
    }

    QWidget* frame = FrameWidget();
    ASSERT_NE(frame, nullptr);
    // The frame starts 5 pixels above the client area and is 231 high, so it ends exactly at the
    // client height of 226. Everything inside it therefore shows 5 pixels higher than its own
    // coordinates say.
    EXPECT_EQ(frame->geometry(), QRect(0, -5, 321, 231));
}

TEST_F(TopTenWindowTest, ShowsCentredWithoutOwnerOrModality) {
    form.Form.Load();
    EXPECT_FALSE(form.Form.IsShown()) << "loading alone keeps it hidden";

    form.Form.Show();
    Settle();
    QMainWindow* window = TopTenWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_EQ(window->parentWidget(), nullptr);
    // The native window handle is there once the window has been shown, so this check has to come
    // after Show.
    EXPECT_EQ(window->windowHandle()->transientParent(), nullptr);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::center rounds to whole pixels, so an exact match would depend on odd and even sizes.
    // On a screen 800 wide the centre is 399, and a 321-wide window placed at 239 or 240 has its
    // centre at 399 or 400.
    EXPECT_NEAR(window->frameGeometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(window->frameGeometry().center().y(), screen.center().y(), 1);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the player cannot resize it";
}

TEST_F(TopTenWindowTest, GridLinesLieWhereDrawnBackToFrontBehindTheLabels) {
    // The coordinates are read before Load, so the line controls must hold their positions without
    // a window. The widgets are compared with the same table after it.
    const std::vector<const toolkit::Line*> lines = GridBackToFront(form);
    ASSERT_EQ(lines.size(), Grid.size());
    for (std::size_t i = 0; i < Grid.size(); ++i) {
        const GridLine& want = Grid[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(lines[i]->X1(), want.x1);
        EXPECT_EQ(lines[i]->Y1(), want.y1);
        EXPECT_EQ(lines[i]->X2(), want.x2);
        EXPECT_EQ(lines[i]->Y2(), want.y2);
    }

    form.Form.Load();
    QWidget* frame = FrameWidget();
    ASSERT_NE(frame, nullptr);
    // Sibling widgets stack in the order of the frame's children, last in front.
    const auto stack = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Fifteen lines, then three columns of ten labels. The exact count keeps the index ranges
    // below honest.
    ASSERT_EQ(stack.size(), 15 + 30);
    for (std::size_t i = 0; i < Grid.size(); ++i) {
        const GridLine& want = Grid[i];
        // Both ends are drawn, hence the added 1. Line2 runs from 310,220 to 10,220 and becomes a
        // strip at 10,220 that is 301 wide and 1 high.
        const QRect strip(std::min(want.x1, want.x2), std::min(want.y1, want.y2),
                          std::abs(want.x2 - want.x1) + 1, std::abs(want.y2 - want.y1) + 1);
        EXPECT_EQ(stack[static_cast<qsizetype>(i)]->geometry(), strip) << "place " << i;
        // A line must not be a QLabel, both to tell the two groups apart here and because Shown
        // searches the frame for QLabel children.
        EXPECT_TRUE(qobject_cast<QLabel*>(stack[static_cast<qsizetype>(i)]) == nullptr);
    }
    for (qsizetype i = 15; i < stack.size(); ++i) {
        EXPECT_TRUE(qobject_cast<QLabel*>(stack[i]) != nullptr) << "a line in front of a label";
    }
}

TEST_F(TopTenWindowTest, LabelsFormTenRowsOfBoldCourierCentred) {
    toolkit::Form scratch;
    // The expected colour comes from an untouched label on a separate form, so the test follows
    // the toolkit's default instead of fixing a value of its own.
    const Pixel defaultColour = toolkit::Label(scratch).ForeColor();
    form.Form.Load();

    struct Column {
        const char* name;
        const toolkit::ControlArray<toolkit::Label, 1, 10>& labels;
        int left, width;
        double firstPoints, otherPoints; // row 1, rows 2 to 10
        // Points become pixels by 96/72: 15.75 gives 21, 14.25 gives 19 and 12 gives 16, all
        // without rounding.
        int firstPixels, otherPixels;    // the same at 96 dots per inch
    };
    const Column columns[] = {{"lblPlayer", form.lblPlayer, 10, 31, 15.75, 14.25, 21, 19},
                              {"lblPlayerName", form.lblPlayerName, 40, 211, 15.75, 12, 21, 16},
                              {"lblScore", form.lblScore, 250, 61, 15.75, 12, 21, 16}};
    // Row n's top and height; the first row is the taller one.
    const int tops[11] = {0, 15, 40, 60, 80, 100, 120, 140, 160, 180, 200};
    // Index 0 is a filler so that n can be used directly. Neighbouring rows share their edge
    // pixel, where a grid line runs: row 1 covers 15 to 40, row 2 covers 40 to 60, and row 10 ends
    // at 220.
    const int heights[11] = {0, 26, 21, 21, 21, 21, 21, 21, 21, 21, 21};
    for (const Column& column : columns) {
        for (int n = 1; n <= 10; ++n) {
            SCOPED_TRACE(std::string(column.name) + "(" + std::to_string(n) + ")");
            const toolkit::Label& label = column.labels[n];
            const int top = tops[n];
            const int height = heights[n];
            const double points = n == 1 ? column.firstPoints : column.otherPoints;
            const int pixels = n == 1 ? column.firstPixels : column.otherPixels;
            const Pixel colour = n == 1 ? Red : defaultColour;

            EXPECT_EQ(Bounds(label), QRect(column.left, top, column.width, height));
            EXPECT_EQ(label.FontFamily(), "Courier New");
            EXPECT_DOUBLE_EQ(label.FontPoints(), points);
            EXPECT_TRUE(label.FontBold());
            EXPECT_EQ(label.ForeColor(), colour);

            QLabel* shown = Shown(label);
            ASSERT_NE(shown, nullptr);
            // The mask drops the vertical flags, so only horizontal centring is required.
            EXPECT_EQ(shown->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            EXPECT_EQ(shown->frameShape(), QFrame::NoFrame);
            // Qt labels guess the format by default and would render a name such as <b>x</b> as
            // markup.
            EXPECT_EQ(shown->textFormat(), Qt::PlainText);
            EXPECT_EQ(shown->palette().color(QPalette::WindowText).rgb(), colour);
            // QFontInfo describes the font actually matched, not the one asked for. Courier New
            // may not be installed, so the checks are for fixed pitch, weight and size, not for
            // the family name.
            const QFontInfo font(shown->font());
            EXPECT_TRUE(font.fixedPitch()) << font.family().toStdString();
            EXPECT_TRUE(font.bold());
            EXPECT_EQ(font.pixelSize(), pixels);
        }
    }
    EXPECT_EQ(ShownColumn(form.lblPlayer),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

// --- Filling -------------------------------------------------------------------

TEST_F(TopTenWindowTest, FillShowsNamesAsHeldAndScoresInPlainDecimal) {
    struct Case {
        std::string name;
        std::int16_t score;
        std::string shown;
    };
    // One case per row: both ends of the 16-bit score range, a name far wider than its cell,
    // markup, ampersands, blanks that must not be trimmed or collapsed, and text outside ASCII.
    const std::vector<Case> cases = {
        {"", 0, "0"},
        {"Ann", 150, "150"},
        {"<b>x</b>", -20, "-20"},
        {"Zoë Ünal 李", 32767, "32767"},
        {std::string(60, 'W'), -32768, "-32768"},
        {"  two  blanks  ", 5, "5"},
        {"&amp; &Fun", 1000, "1000"},
    };
    form.Form.Load();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The window is already loaded when the table changes, so the new values can reach it only
        // through FillTopTen below.
        TopTen[i + 1] = {cases[i].name, cases[i].score};
    }
    modSnake::FillTopTen(form);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        SCOPED_TRACE("row " + std::to_string(n));
        // The caption and the widget's text are checked separately, since either could differ from
        // the held name alone. toStdString yields UTF-8, so the accented and Chinese letters
        // compare byte for byte.
        EXPECT_EQ(form.lblPlayerName[n].Caption(), cases[i].name);
        EXPECT_EQ(form.lblScore[n].Caption(), cases[i].shown);
        ASSERT_NE(Shown(form.lblPlayerName[n]), nullptr);
        EXPECT_EQ(Shown(form.lblPlayerName[n])->text().toStdString(), cases[i].name);
        EXPECT_EQ(Shown(form.lblScore[n])->text().toStdString(), cases[i].shown);
    }
    EXPECT_EQ(ShownColumn(form.lblPlayer),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

TEST_F(TopTenWindowTest, EmptyTableShowsTenEmptyNamesAndZeroes) {
    form.Form.Load(); // its own Load fills it
    EXPECT_EQ(ShownColumn(form.lblPlayerName), std::vector<std::string>(10, ""));
    EXPECT_EQ(ShownColumn(form.lblScore), std::vector<std::string>(10, "0"));
}

TEST_F(TopTenWindowTest, FillMakesAClosedWindowAgainHiddenAndFilled) {
    FillTable({{"Ann", 150}, {"Bob", 100}});
    // There is no Load before this call: filling has to create the window by itself and still
    // leave it hidden.
    modSnake::FillTopTen(form);
    EXPECT_TRUE(form.Form.Loaded());
    EXPECT_FALSE(form.Form.IsShown());
    ASSERT_NE(TopTenWindow(), nullptr);
    EXPECT_EQ(ShownColumn(form.lblPlayerName)[1], "Bob");
    EXPECT_EQ(ShownColumn(form.lblScore)[0], "150");
}

// --- The Top Ten command -------------------------------------------------------

class TopTenCommandTest : public TopTenWindowTest {
protected:
    // Built on the fixture's own form, so its command acts on the window the helpers look up. As a
    // member of the derived class it is destroyed before that form.
    frmSnake snake{form};
};

TEST_F(TopTenCommandTest, CloseBoxDestroysAndTheCommandBringsItBackFilled) {
    FillTable({{"Ann", 150}, {"<i>Bob</i>", 100}, {"Cé", -20}});
    snake.mnuOptionsTopTen_Click();
    Settle();
    // A QPointer turns null when its object is deleted, which is how the test can tell destroyed
    // from merely hidden.
    QPointer<QMainWindow> first = TopTenWindow();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    // Copied as strings, because the widgets they come from are about to be destroyed. The
    // reopened window is compared with these copies.
    const std::vector<std::string> names = ShownColumn(form.lblPlayerName);
    const std::vector<std::string> scores = ShownColumn(form.lblScore);
    EXPECT_EQ(names[1], "<i>Bob</i>");
    EXPECT_EQ(scores[2], "-20");

    first->close(); // what the close box does
    Settle();
    EXPECT_TRUE(first.isNull()) << "closing destroys the window";
    EXPECT_FALSE(form.Form.Loaded());
    EXPECT_EQ(TopTenWindow(), nullptr);

    // The table is not filled again in between, so the rows must come from the held scores and not
    // from the closed window.
    snake.mnuOptionsTopTen_Click();
    Settle();
    QMainWindow* second = TopTenWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(ShownColumn(form.lblPlayerName), names);
    EXPECT_EQ(ShownColumn(form.lblScore), scores);
    EXPECT_EQ(ShownColumn(form.lblPlayer),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
}

TEST_F(TopTenCommandTest, CommandWhileOpenRefreshesTheSameWindow) {
    snake.mnuOptionsTopTen_Click();
    Settle();
    // Both later checks are needed: a new window could reuse the old address and pass the pointer
    // comparison, but the QPointer would then be null.
    QPointer<QMainWindow> window = TopTenWindow();
    ASSERT_FALSE(window.isNull());
    ASSERT_EQ(ShownColumn(form.lblPlayerName)[0], "");

    // This changes the table alone; the open window catches up through the command that follows.
    FillTable({{"Dee", 35}});
    snake.mnuOptionsTopTen_Click();
    Settle();
    ASSERT_FALSE(window.isNull()) << "the open window stays";
    EXPECT_EQ(TopTenWindow(), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ShownColumn(form.lblPlayerName)[0], "Dee");
    EXPECT_EQ(ShownColumn(form.lblScore)[0], "35");
}

// --- Start-up -------------------------------------------------------------------

TEST_F(TopTenWindowTest, StartUpLoadsItHiddenAndFilledFromTheProfile) {
    ScratchFolder folder;
    {
        // The inner block closes the stream, so the text is on disk before the form's Load reads
        // it.
        std::ofstream ini(folder.File("Coilrun.ini"));
        ini << "[Top Ten]\n";
        for (int n = 1; n <= 10; ++n) {
            // Rows 1 to 3 get Ann, Bnn and Cnn with 90, 80 and 70: for n = 2 the letter is 'A' + 1
            // and the score 100 - 20. Rows 4 to 10 have an empty name and 0.
            ini << "Name" << n << "=" << (n <= 3 ? std::string(1, char('A' + n - 1)) + "nn" : "")
                << "\nScore" << n << "=" << (n <= 3 ? 100 - 10 * n : 0) << "\n";
        }
    }
    std::vector<std::string> messages;
    // Messages are collected instead of opening a dialog that would wait for an answer. The
    // function holds a reference to the local vector, so it must be taken out again before the
    // test returns.
    toolkit::SetDialogSeam(
        {[&](const std::string& text, const std::string&, int) { messages.push_back(text); }, {}});
    // This has to precede the main form's Load, which is where the profile is read.
    toolkit::SetProgramFolder(folder.Path());

    {
        frmSnake snake{form};
        snake.Form.Load();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_TRUE(form.Form.Loaded());
        EXPECT_FALSE(form.Form.IsShown());
        ASSERT_NE(TopTenWindow(), nullptr);
        EXPECT_FALSE(TopTenWindow()->isVisible());
        const std::vector<std::string> names = ShownColumn(form.lblPlayerName);
        const std::vector<std::string> scores = ShownColumn(form.lblScore);
        // Four rows cover the three stored entries and the first empty one after them.
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
                  (std::vector<std::string>{"Ann", "Bnn", "Cnn", ""}));
        EXPECT_EQ(std::vector<std::string>(scores.begin(), scores.begin() + 4),
                  (std::vector<std::string>{"90", "80", "70", "0"}));
    }
    // Both settings are global to the toolkit, so they are put back for the tests that follow,
    // after the main form has gone out of scope.
    toolkit::SetProgramFolder({});
    toolkit::SetDialogSeam({});
}

// --- As drawn --------------------------------------------------------------------

// Pixels of the client area that show the grid, with the frame 5 pixels up.
std::vector<QPoint> GridPixels() {
    std::vector<QPoint> points;
    for (const GridLine& line : Grid) {
        for (int x = std::min(line.x1, line.x2); x <= std::max(line.x1, line.x2); ++x) {
            for (int y = std::min(line.y1, line.y2); y <= std::max(line.y1, line.y2); ++y) {
                // A pixel where two lines cross is listed once for each line, so one damaged
                // crossing counts more than once.
                points.emplace_back(x, y - 5);
            }
        }
    }
    return points;
}

// Counts pixels inside a label's cell (its edges left out) that pass `test`.
template <typename Test> int CountIn(const QImage& image, const toolkit::Label& label, Test test) {
    // The edges are skipped because the grid lines run along them and would count as dark pixels.
    // For lblScore(2), at 250,40 and 61 by 21, this scans x 251 to 309 and y 41 to 59, which are
    // image rows 36 to 54.
    int count = 0;
    for (int y = label.Top() + 1; y < label.Top() + label.Height() - 1; ++y) {
        for (int x = label.Left() + 1; x < label.Left() + label.Width() - 1; ++x) {
            count += test(QColor(image.pixel(x, y - 5))) ? 1 : 0;
        }
    }
    return count;
}

// Smoothed glyph edges blend red with the background, so only nearly pure red passes and the
// blended pixels are not counted.
bool IsRed(const QColor& c) {
    return c.red() >= 220 && c.green() <= 40 && c.blue() <= 40;
}

TEST_F(TopTenWindowTest, GridStaysVisibleUnderEveryLabelWhateverTheNames) {
    for (int n = 1; n <= 10; ++n) {
        // Forty wide letters would fit the 211-pixel cell only at about five pixels each, and
        // -32768 is the longest score the type can hold. Text this long would cover the lines if
        // labels painted over their edges.
        TopTen[n] = {std::string(40, 'W'), static_cast<std::int16_t>(-32768)};
    }
    modSnake::FillTopTen(form);
    const QImage image = Picture();
    ASSERT_EQ(image.size(), QSize(321, 226));

    const QRgb ink = QApplication::palette().color(QPalette::WindowText).rgb();
    // This point lies left of the first grid line at x = 10 and so shows the bare window
    // background.
    const QRgb ground = image.pixel(5, 100);
    ASSERT_NE(ink, ground) << "lines must stand out from the window";
    int broken = 0;
    for (const QPoint& point : GridPixels()) {
        // The count goes up for each wrong pixel, but only the first five are reported, to keep
        // the output short. Adding 5 turns the row back into the frame coordinates used in Grid.
        if (image.pixel(point) != ink && ++broken <= 5) {
            ADD_FAILURE() << "grid pixel at " << point.x() << "," << point.y() + 5
                          << " is not the line colour";
        }
    }
    EXPECT_EQ(broken, 0);
}

TEST_F(TopTenWindowTest, NameTooWideForItsCellShowsItsStart) {
    // The names differ in their first letter alone. If an overlong name were centred and cut at
    // both ends, both cells would show nothing but W and look identical.
    TopTen[2] = {"A" + std::string(59, 'W'), 10};
    TopTen[3] = {"B" + std::string(59, 'W'), 10};
    modSnake::FillTopTen(form);
    const QImage image = Picture();
    const auto cell = [&](const toolkit::Label& label) {
        // Rows 2 and 3 have cells of equal size with grid lines in the same places, so any
        // difference between the copies comes from the text.
        return image.copy(label.Left(), label.Top() - 5, label.Width(), label.Height());
    };
    EXPECT_FALSE(cell(form.lblPlayerName[2]) == cell(form.lblPlayerName[3]))
        << "two long names that differ in their first letter look the same";
}

TEST_F(TopTenWindowTest, BestRowIsRedAndTheOthersAreNot) {
    FillTable({{"ANN", 150}, {"BOB", 100}});
    modSnake::FillTopTen(form);
    const QImage image = Picture();

    for (const toolkit::Label* label :
         {&form.lblPlayer[1], &form.lblPlayerName[1], &form.lblScore[1]}) {
        EXPECT_GT(CountIn(image, *label, IsRed), 15) << label->Caption();
    }
    for (const toolkit::Label* label :
         {&form.lblPlayer[2], &form.lblPlayerName[2], &form.lblScore[2]}) {
        // No red would also be true of an empty cell, so the next check asks for dark pixels to
        // prove that text was drawn.
        EXPECT_EQ(CountIn(image, *label, IsRed), 0) << label->Caption();
        EXPECT_GT(CountIn(image, *label, [](const QColor& c) { return c.lightness() < 80; }), 10)
            << label->Caption();
    }
}

TEST_F(TopTenWindowTest, MarkupInANameIsDrawnAsTyped) {
    // Returns the distance between the outermost dark columns of row 3's name. A cell with no dark
    // pixel gives -1 - 1000 = -1001, so a marked-up name that vanished cannot count as wide.
    const auto inkOf = [&](const std::string& name) {
        TopTen[3] = {name, 1};
        modSnake::FillTopTen(form);
        const QImage image = Picture();
        // The leftmost and rightmost dark columns of the name's cell.
        int first = 1000, last = -1;
        const toolkit::Label& cell = form.lblPlayerName[3];
        for (int x = cell.Left() + 1; x < cell.Left() + cell.Width() - 1; ++x) {
            for (int y = cell.Top() + 1; y < cell.Top() + cell.Height() - 1; ++y) {
                if (QColor(image.pixel(x, y - 5)).lightness() < 80) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        }
        return last - first;
    };
    // Eight characters drawn one by one are far wider than a bold "x".
    EXPECT_GT(inkOf("<b>x</b>"), 4 * inkOf("x"));
}

// The real name prompt, typed into a character at a time: what it gives back is
// what a restart reads, so it stops taking characters at 254.
TEST(NamePrompt, TakesAtMost254CharactersHoweverManyAreTyped) {
    toolkit::SetDialogSeam({});
    // The characters take one, two and four bytes in UTF-8, and the last takes two UTF-16 units,
    // so a limit counted in bytes or units instead of characters would show up here.
    for (const char32_t piece : {U'x', U'é', U'💥'}) {
        SCOPED_TRACE(static_cast<unsigned>(piece));
        bool typed = false;
        qsizetype shown = 0; // what the field holds: what the player sees is what is kept
        QTimer typist;
        // InputBox does not return until its dialog is closed, so the typing has to come from a
        // timer that runs inside the dialog's own event loop. It fires repeatedly because the
        // dialog may not be up at the first tick, and the flag stops a second round.
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || typed) {
                return;
            }
            auto* edit = dialog->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            for (int i = 0; i < 300; ++i) {
                edit->insert(QString::fromUcs4(&piece, 1));
            }
            typed = true;
            // Set before accept, which ends the dialog and lets InputBox return. Counting code
            // points matters for the last piece: 254 of them are 508 UTF-16 units.
            shown = edit->text().toUcs4().size();
            dialog->accept();
        });
        typist.start(10);
        const std::string name = toolkit::InputBox("You made the Top Ten, please enter your name.",
                                                   "Winner...", "UnKnown", 254);
        EXPECT_TRUE(typed);
        EXPECT_EQ(shown, 254);
        // The result holds nothing but the typed character, so the default text must have been
        // replaced by the first insertion and not extended.
        EXPECT_EQ(QString::fromStdString(name).toUcs4(), QList<uint>(254, piece));
    }
}

} // namespace
