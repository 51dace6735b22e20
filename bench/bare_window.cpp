// The floor for start-up: a bare Qt 6 program with the main window's caption,
// fixed size, icon, menu bar and menus, a black board and a score label, and
// nothing else. Built a second time with SDL linked in, to show what loading
// that library at start costs.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#ifdef BARE_WITH_SDL
#include <SDL.h>
#endif

int main(int argc, char** argv) {
#ifdef BARE_WITH_SDL
    SDL_version version;
    SDL_GetVersion(&version); // only so the library is loaded, as the game's is
#endif
    QApplication app(argc, argv);
    QMainWindow window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowMinimizeButtonHint);
    window.setWindowTitle("Coilrun by Quonbry");
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(Qt::darkGreen);
    window.setWindowIcon(QIcon(QPixmap::fromImage(icon)));

    auto* bar = new QMenuBar(&window);
    QMenu* file = bar->addMenu("&File");
    file->addAction("&New Game")->setShortcut(QKeySequence("F2"));
    QAction* exit = file->addAction("E&xit");
    exit->setShortcut(QKeySequence("Ctrl+Q"));
    QObject::connect(exit, &QAction::triggered, &app, &QApplication::quit);
    QMenu* options = bar->addMenu("&Options");
    options->addAction("&Pause")->setShortcut(QKeySequence("Ctrl+P"));
    options->addAction("&Top Ten");
    window.setMenuBar(bar);

    auto* client = new QWidget(&window);
    client->setFixedSize(250, 276);
    auto* board = new QWidget(client);
    board->setGeometry(0, 0, 250, 250);
    board->setAutoFillBackground(true);
    QPalette black = board->palette();
    black.setColor(QPalette::Window, Qt::black);
    board->setPalette(black);
    auto* score = new QLabel("Score: 0", client);
    score->setGeometry(5, 255, 66, 16);
    score->setFrameStyle(QFrame::Box | QFrame::Plain);
    window.setCentralWidget(client);
    window.layout()->setSizeConstraint(QLayout::SetFixedSize);

    window.adjustSize();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window.move(area.center() - window.rect().center());
    window.show();
    return QApplication::exec();
}
