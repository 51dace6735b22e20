// Writes the desktop icons from the built-in 16 x 16 icon: a PNG per hicolor size and an SVG.
#include "display/sprites.h"

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Renders one built-in pixel icon into a folder tree given on the command line. Each entry in this
// list yields a PNG resampled from the 16 x 16 source, then a single SVG is built as text from the
// same pixels. The first failed write ends the run with exit code 1, leaving the files already
// written in place; a wrong argument count gives 2.
constexpr int Sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Each icon pixel becomes the block of target pixels whose centres fall in it,
// so pixel art stays sharp at every size.
QImage Scaled(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    const auto& icon = sprites::Icon();
    for (int y = 0; y < size; ++y) {
        // Integer form of floor((y + 0.5) * 16 / size). At size 24, y = 0, 1, 2, 3 give rows 0, 1,
        // 1, 2; the last, y = 23, gives 752 / 48 = 15, so the index stays inside the icon.
        const int row = (2 * y + 1) * sprites::IconSize / (2 * size);
        for (int x = 0; x < size; ++x) {
            const int col = (2 * x + 1) * sprites::IconSize / (2 * size);
            image.setPixel(x, y, icon[row * sprites::IconSize + col]);
        }
    }
    return image;
}

std::string Hex(Pixel p) {
    // Holds '#', six digits and the terminator. The mask drops the top byte, which would otherwise
    // print as two extra leading digits and push out the last ones.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(p & 0xFFFFFFu));
    return text;
}

// One rectangle per horizontal run of a colour, on the black square.
std::string Svg() {
    const auto& icon = sprites::Icon();
    const int n = sprites::IconSize;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(n) + "\" height=\"" + std::to_string(n) + "\" viewBox=\"0 0 " +
                      std::to_string(n) + " " + std::to_string(n) +
                      "\" shape-rendering=\"crispEdges\">\n"
                      "  <rect width=\"" +
                      std::to_string(n) + "\" height=\"" + std::to_string(n) + "\" fill=\"" +
                      Hex(Black) + "\"/>\n";
    for (int y = 0; y < n; ++y) {
        // No increment here: x jumps to the end of each run at the bottom of the loop.
        for (int x = 0; x < n;) {
            const Pixel p = icon[y * n + x];
            int end = x + 1;
            while (end < n && icon[y * n + end] == p) {
                ++end;
            }
            // Black runs need no rectangle because the background already shows there.
            if (p != Black) {
                svg += "  <rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                       "\" width=\"" + std::to_string(end - x) + "\" height=\"1\" fill=\"" +
                       Hex(p) + "\"/>\n";
            }
            x = end;
        }
    }
    return svg + "</svg>\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons HICOLOR_FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    for (int size : Sizes) {
        const fs::path folder = root / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        fs::create_directories(folder);
        const fs::path file = folder / "coilrun.png";
        if (!Scaled(size).save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", file.c_str());
            return 1;
        }
    }
    const fs::path scalable = root / "scalable" / "apps";
    fs::create_directories(scalable);
    std::ofstream svg(scalable / "coilrun.svg", std::ios::binary);
    svg << Svg();
    // Closing flushes the buffer, so a late write error is also seen by the test below.
    svg.close();
    if (!svg) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", (scalable / "coilrun.svg").c_str());
        return 1;
    }
    return 0;
}
