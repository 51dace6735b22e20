// Device contexts and BitBlt.
#include "platform/gdi.h"

#include <algorithm>
#include <cstring>

DeviceContext::DeviceContext(int width, int height, Pixel fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill) {}

void DeviceContext::Resize(int width, int height, Pixel fill) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * height_, fill);
}

void DeviceContext::Fill(Pixel colour) {
    if (pixels_.empty()) {
        return;
    }
    // Copying what is already filled onto the rest, in doubling blocks, runs at the
    // speed of the C library's memcpy: more than twice a loop of stores.
    pixels_[0] = colour;
    for (std::size_t done = 1; done < pixels_.size();) {
        const std::size_t n = std::min(done, pixels_.size() - done);
        std::memcpy(pixels_.data() + done, pixels_.data(), n * sizeof(Pixel));
        done += n;
    }
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    if (dst == nullptr || src == nullptr || rop != SRCCOPY) {
        return 0;
    }
    // Clip against the source, then the destination, keeping both origins in step.
    if (sx < 0) {
        w += sx;
        x -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        y -= sy;
        sy = 0;
    }
    if (x < 0) {
        w += x;
        sx -= x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        sy -= y;
        y = 0;
    }
    w = std::min({w, src->Width() - sx, dst->Width() - x});
    h = std::min({h, src->Height() - sy, dst->Height() - y});
    if (w <= 0 || h <= 0) {
        return 1;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(w) * sizeof(Pixel);
    const std::ptrdiff_t dstStride = dst->Width();
    const std::ptrdiff_t srcStride = src->Width();
    Pixel* to = dst->Row(y) + x;
    const Pixel* from = src->Row(sy) + sx;
    if (dst == src) {
        // Overlapping rows of one image: copy in the order that never reads a written row.
        if (y <= sy) {
            for (int r = 0; r < h; ++r)
                std::memmove(to + r * dstStride, from + r * srcStride, rowBytes);
        } else {
            for (int r = h - 1; r >= 0; --r)
                std::memmove(to + r * dstStride, from + r * srcStride, rowBytes);
        }
    } else if (w == dstStride && w == srcStride) {
        // Whole rows of both images lie end to end: one block.
        std::memcpy(to, from, rowBytes * static_cast<std::size_t>(h));
    } else if (w == 10) {
        // Sprite-sized rows get a fixed-size copy the compiler can inline.
        for (int r = 0; r < h; ++r, to += dstStride, from += srcStride)
            std::memcpy(to, from, 10 * sizeof(Pixel));
    } else {
        for (int r = 0; r < h; ++r, to += dstStride, from += srcStride)
            std::memcpy(to, from, rowBytes);
    }
    if (dst->onWrite) {
        dst->onWrite(x, y, w, h);
    }
    return 1;
}
