// Stand-in for the little of GDI the game draws with: device contexts over
// 32-bit pixel images, and BitBlt with SRCCOPY. No brushes, pens, palettes,
// stretching or other raster operations.
#pragma once

#include "platform/win_types.h"

#include <cstdint>
#include <functional>
#include <vector>

inline constexpr DWORD SRCCOPY = 0x00CC0020;

// One pixel as 0xAARRGGBB; alpha is always 0xFF so the image can be shown as is.
using Pixel = std::uint32_t;
inline constexpr Pixel Black = 0xFF000000u;

constexpr Pixel Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return 0xFF000000u | (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}

// A device context: a pixel image that BitBlt reads and writes. The surface that
// owns it may be told after each write which pixels changed, so a visible surface
// can show just those.
class DeviceContext {
public:
    DeviceContext(int width, int height, Pixel fill = Black);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Pixel At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
    Pixel* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    const Pixel* Row(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * width_; }
    Pixel* Bits() { return pixels_.data(); }
    const Pixel* Bits() const { return pixels_.data(); }

    // A new size loses the picture: the image is refilled with `fill`.
    void Resize(int width, int height, Pixel fill = Black);
    void Fill(Pixel colour);

    // When set, called after each write through BitBlt or Fill with rectangles
    // that together cover every pixel it changed, and little else; a write that
    // changes nothing calls it not at all. Rows that already hold the new pixels
    // are then not written again.
    std::function<void(int x, int y, int w, int h)> onWrite;

private:
    int width_;
    int height_;
    std::vector<Pixel> pixels_;
};

using HDC = DeviceContext*;

// Copies a w × h rectangle from (sx, sy) of src to (x, y) of dst, clipped to both
// images. Only SRCCOPY is known; any other operation copies nothing and fails.
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
