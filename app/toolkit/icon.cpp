// Window icons from the built-in pixel art, in the sizes a window manager shows.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace toolkit {

namespace {

// Every window shows the same picture: its enlargements are made and held once.
struct BuiltIcon {
    std::vector<Pixel> pixels;
    int width = 0;
    QIcon icon;
};

QIcon Build(const Pixel* pixels, int width, int height) {
    const QImage image = QImage(reinterpret_cast<const uchar*>(pixels), width, height,
                                width * static_cast<int>(sizeof(Pixel)), QImage::Format_RGB32)
                             .copy();
    QIcon icon(QPixmap::fromImage(image));
    // Whole multiples by nearest neighbour keep the pixel art sharp; left to
    // itself, the window system would blur one small picture up to its size.
    for (int side : IconSides) {
        if (width == height && side > width && side % width == 0) {
            icon.addPixmap(QPixmap::fromImage(
                image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        }
    }
    return icon;
}

} // namespace

QIcon IconFromPixels(const Pixel* pixels, int width, int height) {
    // Left to the end of the process, like the pictures Qt itself keeps.
    static auto* last = new BuiltIcon;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (last->icon.isNull() || last->width != width || last->pixels.size() != count ||
        !std::equal(pixels, pixels + count, last->pixels.begin())) {
        last->icon = Build(pixels, width, height);
        last->pixels.assign(pixels, pixels + count);
        last->width = width;
    }
    return last->icon;
}

namespace {

// Gives the program's icon to each window that would have none, before it reaches
// the window system. Qt's application-wide icon would do the same, but an X window
// then gets its icon twice: that one when it is made, then its widget's again.
class ProgramIcon : public QObject {
public:
    QIcon icon;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->isWindow() && widget->windowIcon().isNull()) {
                widget->setWindowIcon(icon);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void SetProgramIcon(const Pixel* pixels, int width, int height) {
    // Left to the end of the process, like the icons; set again on each new application.
    static auto* program = new ProgramIcon;
    static QCoreApplication* watched = nullptr;
    if (watched != QCoreApplication::instance()) {
        watched = QCoreApplication::instance();
        watched->installEventFilter(program);
    }
    program->icon = width > 0 && height > 0 ? IconFromPixels(pixels, width, height) : QIcon();
}

} // namespace toolkit
