// Window icons from the built-in pixel art, in every size a panel or dock asks for.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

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

void SetProgramIcon(const Pixel* pixels, int width, int height) {
    QApplication::setWindowIcon(IconFromPixels(pixels, width, height));
}

} // namespace toolkit
