// Stand-in for the little of GDI the game draws with: device contexts over
// 32-bit pixel images, and BitBlt with SRCCOPY. No brushes, pens, palettes,
// stretching or other raster operations.
#pragma once

#include "platform/system/win_types.h"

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
//
// Frames are cheap when they mostly repeat the last one. A clear of an image whose
// only pictures are same-sized blocks on one grid is put off: each block copied
// after it that repeats what its cell already holds (the same source picture from
// the same place) is kept as it is, and only the cells nothing was copied into are
// cleared, when the image is next read. Every change is noted, so a copy of the
// whole image onto one that holds its previous state copies only what changed
// since, without comparing the two.
class DeviceContext {
public:
    DeviceContext(int width, int height, Pixel fill = Black);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Pixel At(int x, int y) const {
        Settle();
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    }
    // Writable pixels: whatever is done with them, the image counts as wholly changed.
    Pixel* Row(int y) {
        Touch();
        return pixels_.data() + static_cast<std::size_t>(y) * width_;
    }
    const Pixel* Row(int y) const {
        Settle();
        return pixels_.data() + static_cast<std::size_t>(y) * width_;
    }
    Pixel* Bits() {
        Touch();
        return pixels_.data();
    }
    const Pixel* Bits() const {
        Settle();
        return pixels_.data();
    }

    // A new size loses the picture: the image is refilled with `fill`.
    void Resize(int width, int height, Pixel fill = Black);
    void Fill(Pixel colour);

    // When set, called after each write through BitBlt or Fill with rectangles
    // that together cover every pixel it changed, and little else; a write that
    // changes nothing calls it not at all. Rows that already hold the new pixels
    // are then not written again.
    std::function<void(int x, int y, int w, int h)> onWrite;

private:
    friend BOOL BitBlt(DeviceContext* dst, int x, int y, int w, int h, DeviceContext* src, int sx,
                       int sy, DWORD rop);

    // What a grid cell holds: the picture of `source` (its stamp) from (sx, sy), or
    // nothing (stamp 0) when it is plain background.
    struct Block {
        std::uint64_t source = 0;
        int sx = 0;
        int sy = 0;
        friend bool operator==(const Block&, const Block&) = default;
    };
    // A change: the pixels of the rectangle changed, leaving the image at `stamp`.
    struct Change {
        std::uint64_t stamp;
        int x, y, w, h;
    };
    // The whole image as copied from part of another, for copying only what changed.
    struct Copy {
        const DeviceContext* source = nullptr;
        std::uint64_t sourceStamp = 0;
        std::uint64_t stamp = 0; // this image's, right after the copy
        int x = 0, y = 0, w = 0, h = 0, sx = 0, sy = 0;
    };

    void Settle() const {
        if (pending_) {
            ClearLeftCells();
        }
    }
    void ClearLeftCells() const;
    // Any write we cannot follow: the image is wholly changed and its blocks unknown.
    void Touch();
    void WhollyChanged() const;
    void Changed(int x, int y, int w, int h) const;
    void Untrack() const;
    // The grid cell of a block at (x, y), w x h, setting the grid if there is none;
    // -1 when the block lies off the grid.
    int CellOf(int x, int y, int w, int h);
    void FillRect(int x, int y, int w, int h, Pixel colour) const;

    int width_;
    int height_;
    mutable std::vector<Pixel> pixels_;

    // Whether the image is known to be `background_` outside the blocks of `now_`.
    mutable bool tracked_ = true;
    Pixel background_;
    // The grid: cells of gridW_ x gridH_ from (gridX_, gridY_), columns_ x rows_ of them.
    int gridW_ = 0, gridH_ = 0, gridX_ = 0, gridY_ = 0, columns_ = 0, rows_ = 0;
    mutable std::vector<Block> now_, before_;
    mutable std::vector<int> nowCells_, beforeCells_;
    // A clear put off: the cells of `before_` still hold the last frame's blocks.
    mutable bool pending_ = false;

    mutable std::uint64_t stamp_;
    mutable std::vector<Change> changes_;
    mutable std::uint64_t changesFrom_; // every change after this stamp is in changes_
    Copy copy_;
};

using HDC = DeviceContext*;

// Copies a w × h rectangle from (sx, sy) of src to (x, y) of dst, clipped to both
// images. Only SRCCOPY is known; any other operation copies nothing and fails.
BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
