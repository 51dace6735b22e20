// Writes the Windows icon file from the built-in 16 x 16 icon: one 32-bit image each
// at 16, 24, 32, 48 and 256 pixels, enlarged by nearest neighbour.
#include "display/sprites.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int Sides[] = {16, 24, 32, 48, 256};

void Put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(v >> 16));
}

// A BITMAPINFOHEADER of twice the height (the colours, then the mask), the pixels
// bottom row first as B, G, R, A, and an all-clear mask: every pixel is opaque.
std::string Image(int side) {
    const auto& icon = sprites::Icon();
    const int maskRow = (side + 31) / 32 * 4;
    std::string out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(side));
    Put32(out, static_cast<std::uint32_t>(2 * side));
    Put16(out, 1);  // planes
    Put16(out, 32); // bits per pixel
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<std::uint32_t>(side * side * 4 + maskRow * side));
    for (int i = 0; i < 4; ++i) {
        Put32(out, 0);
    }
    for (int y = side - 1; y >= 0; --y) {
        const int row = (2 * y + 1) * sprites::IconSize / (2 * side);
        for (int x = 0; x < side; ++x) {
            const int col = (2 * x + 1) * sprites::IconSize / (2 * side);
            Put32(out, icon[static_cast<std::size_t>(row * sprites::IconSize + col)]);
        }
    }
    out.append(static_cast<std::size_t>(maskRow * side), '\0');
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_ico FILE.ico\n");
        return 2;
    }
    constexpr int count = sizeof Sides / sizeof Sides[0];
    std::vector<std::string> images;
    for (int side : Sides) {
        images.push_back(Image(side));
    }
    std::string out;
    Put16(out, 0);
    Put16(out, 1); // an icon
    Put16(out, count);
    std::uint32_t offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const int side = Sides[i];
        out += static_cast<char>(side >= 256 ? 0 : side); // 0 stands for 256
        out += static_cast<char>(side >= 256 ? 0 : side);
        out += '\0'; // no palette
        out += '\0';
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<std::uint32_t>(images[static_cast<std::size_t>(i)].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[static_cast<std::size_t>(i)].size());
    }
    for (const std::string& image : images) {
        out += image;
    }
    std::ofstream file(argv[1], std::ios::binary);
    file << out;
    file.close();
    if (!file) {
        std::fprintf(stderr, "make_ico: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
