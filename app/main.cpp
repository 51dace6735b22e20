// The program: the two windows, the main one shown, then the event loop.
#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "display/sprites.h"
#include "scores/frmTopTen.h"

int main() {
    toolkit::Application app;
    toolkit::SetProgramIcon(sprites::Icon().data(), sprites::IconSize, sprites::IconSize);
    frmTopTen topTen;
    frmSnake snake(topTen);
    snake.LoadAndShow();
    return app.Run();
}
