// Device contexts and BitBlt with SRCCOPY, telling a watched image what changed.
#include "platform/gdi/gdi.h"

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

namespace {

// Stamps name a state of one image's pixels, unique among all images of the run.
std::uint64_t NextStamp() {
    static std::uint64_t last = 0;
    return ++last;
}

// Enough for many frames of a few cells; beyond it the oldest are forgotten.
constexpr std::size_t KeptChanges = 4096;

} // namespace

DeviceContext::DeviceContext(int width, int height, Pixel fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * height_, fill), background_(fill),
      stamp_(NextStamp()), changesFrom_(stamp_) {}

void DeviceContext::Resize(int width, int height, Pixel fill) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * height_, fill);
    Untrack();
    tracked_ = true;
    background_ = fill;
    gridW_ = 0;
    WhollyChanged();
}

void DeviceContext::Touch() {
    Settle();
    Untrack();
    WhollyChanged();
}

void DeviceContext::WhollyChanged() const {
    stamp_ = NextStamp();
    changes_.clear();
    changesFrom_ = stamp_;
}

void DeviceContext::Changed(int x, int y, int w, int h) const {
    stamp_ = NextStamp();
    if (changes_.size() == KeptChanges) {
        const auto half = static_cast<std::ptrdiff_t>(KeptChanges / 2);
        changesFrom_ = changes_[static_cast<std::size_t>(half) - 1].stamp;
        changes_.erase(changes_.begin(), changes_.begin() + half);
    }
    changes_.push_back({stamp_, x, y, w, h});
}

void DeviceContext::Untrack() const {
    tracked_ = false;
    pending_ = false;
    for (int cell : nowCells_) {
        now_[static_cast<std::size_t>(cell)] = {};
    }
    for (int cell : beforeCells_) {
        before_[static_cast<std::size_t>(cell)] = {};
    }
    nowCells_.clear();
    beforeCells_.clear();
}

void DeviceContext::FillRect(int x, int y, int w, int h, Pixel colour) const {
    for (int r = 0; r < h; ++r) {
        Pixel* row = pixels_.data() + static_cast<std::size_t>(y + r) * width_ + x;
        std::fill(row, row + w, colour);
    }
}

void DeviceContext::ClearLeftCells() const {
    pending_ = false;
    for (int cell : beforeCells_) {
        Block& block = before_[static_cast<std::size_t>(cell)];
        if (block.source == 0) {
            continue; // copied again, or drawn over
        }
        block = {};
        const int x = gridX_ + (cell % columns_) * gridW_;
        const int y = gridY_ + (cell / columns_) * gridH_;
        FillRect(x, y, gridW_, gridH_, background_);
        Changed(x, y, gridW_, gridH_);
        if (onWrite) {
            onWrite(x, y, gridW_, gridH_);
        }
    }
    beforeCells_.clear();
}

int DeviceContext::CellOf(int x, int y, int w, int h) {
    if (gridW_ == 0 || (nowCells_.empty() && beforeCells_.empty())) {
        if (gridW_ != w || gridH_ != h || gridX_ != x % w || gridY_ != y % h) {
            gridW_ = w;
            gridH_ = h;
            gridX_ = x % w;
            gridY_ = y % h;
            columns_ = (width_ - gridX_) / w;
            rows_ = (height_ - gridY_) / h;
            now_.assign(static_cast<std::size_t>(columns_) * rows_, {});
            before_.assign(now_.size(), {});
        }
    }
    if (w != gridW_ || h != gridH_ || (x - gridX_) % w != 0 || (y - gridY_) % h != 0) {
        return -1;
    }
    const int column = (x - gridX_) / w;
    const int row = (y - gridY_) / h;
    if (column >= columns_ || row >= rows_) {
        return -1;
    }
    return row * columns_ + column;
}

void DeviceContext::Fill(Pixel colour) {
    if (pixels_.empty()) {
        return;
    }
    if (!onWrite && tracked_ && colour == background_) {
        // Put off: the next frame's blocks are matched against this one's.
        Settle();
        std::swap(now_, before_);
        std::swap(nowCells_, beforeCells_);
        pending_ = !beforeCells_.empty();
        return;
    }
    Settle();
    Untrack();
    tracked_ = !onWrite;
    background_ = colour;
    if (onWrite) {
        // Watched: find what changes and fill only the rows that need it.
        ChangedAreas changed;
        std::vector<Pixel> plain(static_cast<std::size_t>(width_), colour);
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * sizeof(Pixel);
        for (int y = 0; y < height_; ++y) {
            Pixel* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
            if (std::memcmp(row, plain.data(), rowBytes) != 0) {
                changed.Row(plain.data(), row, 0, y, width_);
                std::memcpy(row, plain.data(), rowBytes);
            }
        }
        WhollyChanged();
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
    WhollyChanged();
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
    src->Settle(); // a clear put off on dst waits: this may be a block it keeps
    const std::size_t rowBytes = static_cast<std::size_t>(w) * sizeof(Pixel);
    const std::ptrdiff_t dstStride = dst->Width();
    const std::ptrdiff_t srcStride = src->Width();
    Pixel* to = dst->pixels_.data() + static_cast<std::size_t>(y) * dst->Width() + x;
    const Pixel* from = src->pixels_.data() + static_cast<std::size_t>(sy) * src->Width() + sx;

    if (dst != src && !dst->onWrite && dst->tracked_) {
        const int cell = dst->CellOf(x, y, w, h);
        if (cell >= 0) {
            const DeviceContext::Block block{src->stamp_, sx, sy};
            auto& now = dst->now_[static_cast<std::size_t>(cell)];
            auto& before = dst->before_[static_cast<std::size_t>(cell)];
            const bool kept = before == block;
            before = {}; // kept, or about to be drawn over: nothing to clear there
            if (now.source == 0) {
                dst->nowCells_.push_back(cell);
            }
            now = block;
            if (kept) {
                return 1; // the cell already holds this very picture
            }
            for (int r = 0; r < h; ++r, to += dstStride, from += srcStride)
                std::memcpy(to, from, rowBytes);
            dst->Changed(x, y, w, h);
            return 1;
        }
        // Off the grid: clear what is left to clear, and follow the blocks no more.
        dst->Settle();
        dst->Untrack();
    }

    dst->Settle();
    const DeviceContext::Copy& last = dst->copy_;
    if (dst != src && last.source == src && last.stamp == dst->stamp_ && last.x == x &&
        last.y == y && last.w == w && last.h == h && last.sx == sx && last.sy == sy &&
        src->changesFrom_ <= last.sourceStamp) {
        // Holds the source as it was: copy what changed in it since, and nothing else.
        std::vector<DeviceContext::Change> done;
        const auto since =
            std::upper_bound(src->changes_.begin(), src->changes_.end(), last.sourceStamp,
                             [](std::uint64_t stamp, const DeviceContext::Change& change) {
                                 return stamp < change.stamp;
                             });
        for (auto c = since; c != src->changes_.end(); ++c) {
            const DeviceContext::Change& change = *c;
            const int left = std::max(change.x, sx), top = std::max(change.y, sy);
            const int right = std::min(change.x + change.w, sx + w);
            const int bottom = std::min(change.y + change.h, sy + h);
            if (left >= right || top >= bottom) {
                continue;
            }
            const DeviceContext::Change area{0, left - sx + x, top - sy + y, right - left,
                                             bottom - top};
            if (std::any_of(done.begin(), done.end(), [&](const DeviceContext::Change& d) {
                    return d.x == area.x && d.y == area.y && d.w == area.w && d.h == area.h;
                })) {
                continue;
            }
            done.push_back(area);
            for (int r = 0; r < area.h; ++r) {
                std::memcpy(
                    dst->pixels_.data() + static_cast<std::size_t>(area.y + r) * dstStride + area.x,
                    src->pixels_.data() + static_cast<std::size_t>(top + r) * srcStride + left,
                    static_cast<std::size_t>(area.w) * sizeof(Pixel));
            }
            dst->Changed(area.x, area.y, area.w, area.h);
        }
        if (dst->onWrite) {
            for (const DeviceContext::Change& area : done) {
                dst->onWrite(area.x, area.y, area.w, area.h);
            }
        }
        dst->copy_ = {src, src->stamp_, dst->stamp_, x, y, w, h, sx, sy};
        return 1;
    }

    if (dst->onWrite && dst != src) {
        // Watched: compare before copying, and copy only the rows that differ.
        ChangedAreas changed;
        for (int r = 0; r < h; ++r, to += dstStride, from += srcStride) {
            if (std::memcmp(to, from, rowBytes) != 0) {
                changed.Row(from, to, x, y + r, w);
                std::memcpy(to, from, rowBytes);
            }
        }
        dst->Untrack();
        dst->WhollyChanged();
        dst->copy_ = {src, src->stamp_, dst->stamp_, x, y, w, h, sx, sy};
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
    dst->Untrack();
    dst->Changed(x, y, w, h);
    if (dst != src) {
        dst->copy_ = {src, src->stamp_, dst->stamp_, x, y, w, h, sx, sy};
    }
    if (dst->onWrite) {
        dst->onWrite(x, y, w, h);
    }
    return 1;
}
