// Device contexts and BitBlt with SRCCOPY, telling a watched image what changed.
#include "platform/gdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Gathers the pixels a write changes, row by row, into a few rectangles: changes
// closer than Join pixels share one (a rectangle more costs the screen more than a
// few pixels sent twice), distant ones get their own.
class ChangedAreas {
public:
    // `now` and `before` are the w pixels of image row `y` from column `x`.
    void Row(const Pixel* now, const Pixel* before, int x, int y, int w) {
        for (int i = 0; i < w; ++i) {
            // Most of a changed row is still the same: skip it eight pixels at a time.
            while (i + 8 <= w && std::memcmp(now + i, before + i, 8 * sizeof(Pixel)) == 0) {
                i += 8;
            }
            if (i >= w || now[i] == before[i]) {
                continue;
            }
            int last = i;
            for (int j = i + 1; j < w && j - last <= Join; ++j) {
                if (now[j] != before[j]) {
                    last = j;
                }
            }
            Add(x + i, x + last, y);
            i = last;
        }
    }

    // Tells `dc` of every rectangle found.
    void Report(const DeviceContext& dc) const {
        for (const Box& box : boxes_) {
            if (box.right >= box.left) {
                dc.onWrite(box.left, box.top, box.right - box.left + 1, box.bottom - box.top + 1);
            }
        }
    }

private:
    static constexpr int Join = 8;
    struct Box {
        int left, right, top, bottom; // inclusive
    };

    // Grows the box the run touches, merging any others it also touches.
    void Add(int left, int right, int row) {
        while (open_ < boxes_.size() && boxes_[open_].bottom < row - Join) {
            ++open_; // ended too far above to grow again
        }
        Box* into = nullptr;
        for (std::size_t k = open_; k < boxes_.size(); ++k) {
            Box& box = boxes_[k];
            if (box.right < box.left || box.bottom < row - Join || box.right < left - Join ||
                box.left > right + Join) {
                continue;
            }
            if (into == nullptr) {
                into = &box;
                into->left = std::min(into->left, left);
                into->right = std::max(into->right, right);
                into->bottom = row;
            } else {
                into->left = std::min(into->left, box.left);
                into->right = std::max(into->right, box.right);
                into->top = std::min(into->top, box.top);
                box.right = box.left - 1; // merged away
            }
        }
        if (into == nullptr) {
            boxes_.push_back({left, right, row, row});
        }
    }

    std::vector<Box> boxes_;
    std::size_t open_ = 0;
};

} // namespace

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
    if (onWrite) {
        // Watched: find what changes and fill only the rows that need it.
        ChangedAreas changed;
        std::vector<Pixel> plain(static_cast<std::size_t>(width_), colour);
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * sizeof(Pixel);
        for (int y = 0; y < height_; ++y) {
            if (std::memcmp(Row(y), plain.data(), rowBytes) != 0) {
                changed.Row(plain.data(), Row(y), 0, y, width_);
                std::memcpy(Row(y), plain.data(), rowBytes);
            }
        }
        changed.Report(*this);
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
    if (dst->onWrite && dst != src) {
        // Watched: compare before copying, and copy only the rows that differ.
        ChangedAreas changed;
        for (int r = 0; r < h; ++r, to += dstStride, from += srcStride) {
            if (std::memcmp(to, from, rowBytes) != 0) {
                changed.Row(from, to, x, y + r, w);
                std::memcpy(to, from, rowBytes);
            }
        }
        changed.Report(*dst);
        return 1;
    }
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
