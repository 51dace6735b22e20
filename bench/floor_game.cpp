// The game's side of a tick at the floor: the real main window on the X server,
// put directly into a 105-cell snake at the 30 ms tick (500 points) on the loop,
// its food out of the way, steered by key presses on the board; every cue is the
// game's own, played on whatever sound device the environment gives. Run by
// bench_floor.
#include "bench/bench_game.h"
#include "bench/floor_child.h"

#include <QApplication>
#include <QWidget>

#include <cstdlib>

toolkit::Application* BenchApplication = nullptr;

namespace {

// The board: the one widget of the board's size that takes the keyboard.
QWidget* Board() {
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->size() == QSize(250, 250) && widget->focusPolicy() == Qt::StrongFocus) {
            return widget;
        }
    }
    return nullptr;
}

} // namespace

int main() {
    toolkit::Application app;
    BenchApplication = &app;
    int status = 0;
    {
        BenchGame game(BenchGame::Cues::Played);
        frmSnake& w = *game.snake;
        const std::vector<Cell> loop = Loop();
        std::size_t head = StartAtTopSpeed(w, loop, floorchild::Length);
        QWidget* board = Board();
        if (board == nullptr) {
            std::fprintf(stderr, "no board\n");
            return 1;
        }
        for (int i = 0; i < 20; ++i) {
            toolkit::DoEvents();
        }
        int left = 0;
        w.Timer1.onTimer = [&] {
            w.Timer1_Timer();
            head = (head + 1) % loop.size();
            floorchild::SteerByKey(board, loop, head, modSnake::Direction);
            if (--left == 0 || !modSnake::Alive) {
                w.Timer1.SetEnabled(false);
                BenchApplication->Quit();
            }
        };
        w.Timer1.SetInterval(floorchild::Interval);
        status = floorchild::Serve([&](int ticks) {
            left = ticks;
            w.Timer1.SetEnabled(true);
            BenchApplication->Run();
            if (!modSnake::Alive || w.Timer1.Interval() != floorchild::Interval ||
                modSnake::Snake.size() != floorchild::Length || game.dialogCount != 0) {
                std::fprintf(stderr, "the game did not run steadily\n");
                std::exit(1);
            }
        });
    }
    BenchApplication = nullptr;
    return status;
}
