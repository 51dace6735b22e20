// Window icons from the built-in pixel art, in every size a panel or dock asks for.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

namespace toolkit {

QIcon IconFromPixels(const Pixel* pixels, int width, int height) {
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

void SetProgramIcon(const Pixel* pixels, int width, int height) {
    QApplication::setWindowIcon(IconFromPixels(pixels, width, height));
}

} // namespace toolkit
