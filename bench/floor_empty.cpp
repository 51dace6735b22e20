// The floor of start-up: an empty 250 x 295 QWidget, the game window's size with
// nothing in it. Run by bench_floor.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(250, 295);
    window.setWindowTitle("floor");
    window.show();
    return QApplication::exec();
}
