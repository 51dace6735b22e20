// frmSnake::Timer1_Timer: one step of the snake, and the speed for the score.
#include "app/frmSnake.h"

#include "display/cues.h"
#include "game/modSnake.h"
#include "platform/system/number_text.h"

namespace {

// The interval set on reaching each score; scores in between keep the last one.
int IntervalForScore(std::int16_t score) {
    switch (score) {
    case 50:
        return 130;
    case 100:
        return 110;
    case 150:
        return 100;
    case 200:
        return 90;
    case 250:
        return 80;
    case 300:
        return 70;
    case 350:
        return 60;
    case 400:
        return 50;
    case 450:
        return 40;
    case 500:
        return 30;
    default:
        return 0;
    }
}

} // namespace

void frmSnake::Timer1_Timer() {
    using namespace modSnake;

    // A tick with no game on (the timer restarted outside one) must not end a
    // finished game a second time.
    if (Snake.empty() || !Alive) {
        Timer1.SetEnabled(false);
        return;
    }

    NextHead = Snake.back();
    const auto lastColumn = static_cast<std::uint8_t>(PlayArea.ScaleWidth() / 10.0f - 1.0f);
    const auto lastRow = static_cast<std::uint8_t>(PlayArea.ScaleHeight() / 10.0f - 1.0f);
    switch (Direction) {
    case DirUp:
        if (NextHead.y == 0)
            Alive = false;
        else
            --NextHead.y;
        break;
    case DirRight:
        if (NextHead.x == lastColumn)
            Alive = false;
        else
            ++NextHead.x;
        break;
    case DirDown:
        if (NextHead.y == lastRow)
            Alive = false;
        else
            ++NextHead.y;
        break;
    case DirLeft:
        if (NextHead.x == 0)
            Alive = false;
        else
            --NextHead.x;
        break;
    default:
        break;
    }
    KeyReady = true;

    // The tail counts: stepping where it stands is fatal even though it would move on.
    for (const Cell& cell : Snake) {
        if (cell == NextHead) {
            Alive = false;
        }
    }
    if (!Alive) {
        GameOver();
        return;
    }

    if (NextHead == Food) {
        Score = static_cast<std::int16_t>(Score + 5);
        lblScore.SetCaption("Score: " + SignedForm(Score));
        Snake.push_back(NextHead);
        PlaceFood();
        PlayCue(cues::Food);
    } else {
        for (std::size_t i = 0; i + 1 < Snake.size(); ++i) {
            Snake[i] = Snake[i + 1];
        }
        Snake.back() = NextHead;
        PlayCue(cues::Move);
    }
    DrawBoard();

    // Events run inside DrawBoard, so this reads the score as they left it.
    if (const int interval = IntervalForScore(Score); interval != 0) {
        Timer1.SetInterval(interval);
    }
}
