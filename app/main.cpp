#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "scores/frmTopTen.h"

int main() {
    toolkit::Application app;
    frmTopTen topTen;
    frmSnake snake(topTen);
    snake.LoadAndShow();
    return app.Run();
}
