#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "scores/frmTopTen.h"

int main(int argc, char** argv) {
    toolkit::Application app(argc, argv);
    frmTopTen topTen;
    frmSnake snake(topTen);
    snake.LoadAndShow();
    return app.Run();
}
