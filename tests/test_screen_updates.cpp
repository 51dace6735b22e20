// What reaches the screen from the board: only the cells a frame changed are
// repainted, and the window shows exactly PlayArea's picture after frames, Pause,
// an exposure and New Game.
#include "game_fixture.h"
#include "shown_window.h"

#include <QApplication>
#include <QExposeEvent>
#include <QFocusEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <string>

using namespace modSnake;

namespace {

// Collects the region of every paint a widget receives.
class PaintRecorder : public QObject {
public:
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return QObject::eventFilter(watched, event);
    }
};

class ScreenTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        snake->Form.Show();
        toolkit::DoEvents();
        window = ShownWindow("Coilrun by Quonbry");
        ASSERT_NE(window, nullptr);
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (child->focusPolicy() == Qt::StrongFocus && child->size() == QSize(250, 250)) {
                board = child;
            }
        }
        ASSERT_NE(board, nullptr);
        board->installEventFilter(&recorder);
    }

    // The board as the window's backing store holds it: what was painted, and
    // nothing repainted for the asking.
    QImage Screen() const {
        const QPoint at = board->mapTo(window, QPoint(0, 0));
        const QPixmap shot = window->screen()->grabWindow(window->winId());
        return shot.toImage().copy(at.x(), at.y(), 250, 250).convertToFormat(QImage::Format_RGB32);
    }

    // Empty when the screen shows PlayArea's pixels; otherwise the first difference.
    std::string ScreenDifference() const {
        const QImage screen = Screen();
        const HDC dc = snake->PlayArea.hDC();
        int differing = 0;
        std::string first;
        for (int y = 0; y < 250; ++y) {
            for (int x = 0; x < 250; ++x) {
                const Pixel want = dc->At(x, y) & 0xFFFFFF;
                const Pixel seen = screen.pixel(x, y) & 0xFFFFFF;
                if (want != seen && differing++ == 0) {
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
                }
            }
        }
        return differing == 0 ? std::string()
                              : std::to_string(differing) + " pixels differ, first " + first;
    }

    void Expose() const {
        QExposeEvent expose{QRegion(0, 0, window->width(), window->height())};
        QCoreApplication::sendEvent(window->windowHandle(), &expose);
        toolkit::DoEvents();
    }

    QWidget* window = nullptr;
    QWidget* board = nullptr;
    PaintRecorder recorder;
};

} // namespace

TEST_F(ScreenTest, AStepRepaintsOnlyTheCellsItChanged) {
    // A long snake down column 2, heading down, far from its tail.
    std::vector<Cell> body;
    for (std::uint8_t y = 0; y < 20; ++y) {
        body.push_back({2, y});
    }
    PlaceSnake(body, DirDown);
    Food = {20, 20};
    snake->DrawBoard();
    toolkit::DoEvents();
    std::vector<Pixel> before(snake->PlayArea.hDC()->Bits(),
                              snake->PlayArea.hDC()->Bits() + 250 * 250);
    recorder.painted = QRegion();

    snake->Timer1_Timer();
    toolkit::DoEvents();

    ASSERT_EQ(Snake.back(), (Cell{2, 20}));
    const HDC dc = snake->PlayArea.hDC();
    int changed = 0;
    for (int y = 0; y < 250; ++y) {
        for (int x = 0; x < 250; ++x) {
            if (dc->At(x, y) != before[static_cast<std::size_t>(y) * 250 + x]) {
                ++changed;
                ASSERT_TRUE(recorder.painted.contains(QPoint(x, y)))
                    << "changed pixel (" << x << "," << y << ") was not repainted";
            }
        }
    }
    ASSERT_GT(changed, 0);
    long area = 0;
    for (const QRect& r : recorder.painted) {
        area += static_cast<long>(r.width()) * r.height();
    }
    // The tail's cell, the old head's and the new head's: at most 300 pixels, not 62,500.
    EXPECT_LE(area, 300) << "repainted " << area << " pixels for " << changed << " changed";
    EXPECT_TRUE(recorder.painted.intersected(QRect(0, 0, 20, 250)).isEmpty() &&
                recorder.painted.intersected(QRect(30, 0, 220, 250)).isEmpty())
        << "something outside column 2 was repainted";
    EXPECT_EQ(ScreenDifference(), "");

    // A frame with nothing changed asks for no paint at all.
    recorder.painted = QRegion();
    snake->DrawBoard();
    toolkit::DoEvents();
    EXPECT_TRUE(recorder.painted.isEmpty());
}

TEST_F(ScreenTest, TheScreenShowsPlayAreaAfterEveryKindOfChange) {
    struct Step {
        const char* what;
        std::function<void()> run;
        bool black; // whether the board must be black afterwards
    };
    const std::vector<Step> steps{
        {"New Game", [&] { snake->mnuNewGame_Click(); }, false},
        {"a tick", [&] { snake->Timer1_Timer(); }, false},
        {"a turn down",
         [&] {
             snake->PlayArea_KeyDown(40, 0);
             snake->Timer1_Timer();
         },
         false},
        {"Pause", [&] { snake->mnuOptionsPause_Click(); }, true},
        {"an exposure while paused", [&] { Expose(); }, true},
        {"resuming and a tick",
         [&] {
             snake->mnuOptionsPause_Click();
             snake->Timer1_Timer();
         },
         false},
        {"an exposure while running", [&] { Expose(); }, true},
        {"the tick after the exposure", [&] { snake->Timer1_Timer(); }, false},
        {"two more ticks",
         [&] {
             snake->Timer1_Timer();
             snake->Timer1_Timer();
         },
         false},
        {"New Game in the middle of a game", [&] { snake->mnuNewGame_Click(); }, false},
        {"a tick of the new game", [&] { snake->Timer1_Timer(); }, false},
    };
    for (const Step& step : steps) {
        step.run();
        toolkit::DoEvents();
        ASSERT_TRUE(Alive) << step.what;
        EXPECT_EQ(ScreenDifference(), "") << "after " << step.what;
        bool black = true;
        for (int y = 0; y < 250 && black; ++y) {
            for (int x = 0; x < 250 && black; ++x) {
                black = snake->PlayArea.hDC()->At(x, y) == Black;
            }
        }
        EXPECT_EQ(black, step.black) << "after " << step.what;
    }
}

TEST_F(ScreenTest, AnExposureRepaintsOnlyWhatItClears) {
    // The board is black before the first game: the window shows it again from
    // what it drew, and nothing is painted a second time.
    recorder.painted = QRegion();
    Expose();
    EXPECT_TRUE(recorder.painted.isEmpty()) << "a black board was painted again";
    EXPECT_EQ(ScreenDifference(), "");

    // With a game on, the exposure clears the cells that were drawn, and only those.
    snake->mnuNewGame_Click();
    toolkit::DoEvents();
    recorder.painted = QRegion();
    Expose();
    long area = 0;
    for (const QRect& r : recorder.painted) {
        area += static_cast<long>(r.width()) * r.height();
    }
    EXPECT_GT(area, 0);
    EXPECT_LE(area, 60 * 60) << "the new game's few cells, not the board";
    EXPECT_EQ(ScreenDifference(), "");
}

TEST_F(ScreenTest, GainingOrLosingTheKeyboardRepaintsNothing) {
    snake->mnuNewGame_Click();
    toolkit::DoEvents();
    for (const QEvent::Type type : {QEvent::FocusOut, QEvent::FocusIn}) {
        recorder.painted = QRegion();
        QFocusEvent focus(type, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(board, &focus);
        toolkit::DoEvents();
        EXPECT_TRUE(recorder.painted.isEmpty()) << "focus event " << type;
        EXPECT_EQ(ScreenDifference(), "");
    }
}
