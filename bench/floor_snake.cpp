// The floor of a tick: a 250 x 250 Qt widget whose 105-cell snake moves one cell
// per tick on a precise 30 ms timer, steered by the same key presses as the game,
// and repaints only the three cells that change (the tail's, the old head's and
// the new head's). Run by bench_floor.
#include "bench/floor_child.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <deque>

namespace {

// The black background is part of the tile, so drawing it replaces the whole cell, corners
// included.
QImage Ball(QColor colour) {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(0, 0, 10, 10);
    return image;
}

// Tick moves the snake by heading_ and posts the key press for the next turn; the event loop
// brings it to keyPressEvent, which sets heading_ for the following tick.
class FloorSnake : public QWidget {
public:
    FloorSnake() : loop_(Loop()), body_(Ball(QColor(0, 160, 0))), head_(Ball(Qt::red)) {
        // Qt then does not clear the background first, so paintEvent has to fill the whole exposed
        // region itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(250, 250);
        setWindowTitle("floor snake");
        // The tail is at the front and the head at the back. The head starts on loop index 104,
        // cell (4, 8), and the next cell is (4, 9), so the first heading is down.
        for (std::size_t i = 0; i < floorchild::Length; ++i) {
            cells_.push_back(loop_[i]);
        }
        at_ = floorchild::Length - 1;
        heading_ = Heading(loop_[at_], loop_[at_ + 1]);
        // Qt's default coarse timer may stray by 5 percent, which is 1.5 ms here.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }

    // Blocks until Tick has counted down to exactly zero, so ticks must be at least 1. The snake's
    // place and heading carry over to the next run.
    void RunTicks(int ticks) {
        left_ = ticks;
        timer_.start(floorchild::Interval);
        QApplication::exec();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        for (const QRect& area : event->region()) {
            painter.fillRect(area, Qt::black);
        }
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const QRect cell = Rect(cells_[i]);
            // Every cell is tested, but only those touching the exposed region are drawn.
            if (event->region().intersects(cell)) {
                painter.drawImage(cell.topLeft(), i + 1 == cells_.size() ? head_ : body_);
            }
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Up:
            heading_ = DirUp;
            break;
        case Qt::Key_Down:
            heading_ = DirDown;
            break;
        case Qt::Key_Left:
            heading_ = DirLeft;
            break;
        case Qt::Key_Right:
            heading_ = DirRight;
            break;
        default:
            break;
        }
    }

private:
    static QRect Rect(Cell c) { return {c.x * 10, c.y * 10, 10, 10}; }

    void Tick() {
        Cell next = cells_.back();
        // The comparisons count as 0 or 1: heading down from (4, 8) leaves x at 4 and makes y 8 +
        // 1 - 0 = 9.
        next.x = static_cast<std::uint8_t>(next.x + (heading_ == DirRight) - (heading_ == DirLeft));
        next.y = static_cast<std::uint8_t>(next.y + (heading_ == DirDown) - (heading_ == DirUp));
        const Cell tail = cells_.front();
        const Cell oldHead = cells_.back();
        cells_.pop_front();
        cells_.push_back(next);
        // These calls only mark areas; Qt merges them into one later paint event. The old head
        // needs repainting because it is now a body cell.
        update(Rect(tail));
        update(Rect(oldHead));
        update(Rect(next));
        at_ = (at_ + 1) % loop_.size();
        floorchild::SteerByKey(this, loop_, at_, heading_);
        if (--left_ == 0) {
            timer_.stop();
            QCoreApplication::exit(0);
        }
    }

    std::vector<Cell> loop_;
    std::deque<Cell> cells_;
    std::size_t at_ = 0;
    std::uint8_t heading_ = DirRight;
    QImage body_, head_;
    QTimer timer_;
    int left_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FloorSnake floor;
    floor.move(0, 0);
    floor.show();
    // Lets the window appear and settle before Serve says it is ready.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    return floorchild::Serve([&](int ticks) { floor.RunTicks(ticks); });
}
