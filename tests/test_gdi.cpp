// BitBlt on device contexts: copying, clipping and refusals, and frames that
// change only what differs from the last.
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// A source whose every pixel tells where it came from.
DeviceContext Numbered(int w, int h) {
    DeviceContext dc(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Row y goes in the second-lowest byte and column x in the lowest, so (3, 4) becomes
            // 0xFF000403. Values stay distinct while both sides are at most 256.
            dc.Row(y)[x] = 0xFF000000u | static_cast<Pixel>(y << 8 | x);
        }
    }
    return dc;
}

} // namespace

TEST(BitBlt, CopiesTheRectanglePixelForPixel) {
    DeviceContext src = Numbered(20, 20);
    DeviceContext dst(30, 30);
    int writes = 0;
    // The handler gets the destination rectangle, not the source one. All 100 copied pixels differ
    // from what was there, so the whole 10 x 10 area must be reported.
    dst.onWrite = [&](int x, int y, int w, int h) {
        ++writes;
        EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(7, 9, 10, 10));
    };

    EXPECT_TRUE(BitBlt(&dst, 7, 9, 10, 10, &src, 3, 4, SRCCOPY));

    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 7 && x < 17 && y >= 9 && y < 19;
            // Destination (7, 9) must hold source (3, 4), and (16, 18) source (12, 13). Pixels
            // outside the rectangle must still be Black, which is how a new context starts out.
            EXPECT_EQ(dst.At(x, y), inside ? src.At(x - 7 + 3, y - 9 + 4) : Black)
                << x << ", " << y;
        }
    }
    EXPECT_EQ(writes, 1);
}

TEST(BitBlt, ClipsToBothImages) {
    struct Case {
        int x, y, w, h, sx, sy;
        int firstX, firstY, lastX, lastY; // destination pixels written, inclusive
    };
    // The third case starts 4 columns left of the source, so destination column 4 is the first
    // with a source pixel, column 0, and column 9 reads source column 5. In the last, source
    // columns 15 to 19 and rows 16 to 19 remain, which fill columns 0 to 4 and rows 0 to 3.
    const Case cases[] = {
        {-3, -2, 10, 10, 0, 0, 0, 0, 6, 7},     // off the destination's top-left
        {25, 26, 10, 10, 0, 0, 25, 26, 29, 29}, // off its bottom-right
        {0, 0, 10, 10, -4, -5, 4, 5, 9, 9},     // source origin before the image
        {0, 0, 10, 10, 15, 16, 0, 0, 4, 3},     // source runs out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " from " << c.sx << "," << c.sy);
        DeviceContext src = Numbered(20, 20);
        DeviceContext dst(30, 30);
        BitBlt(&dst, c.x, c.y, c.w, c.h, &src, c.sx, c.sy, SRCCOPY);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                const bool written = x >= c.firstX && x <= c.lastX && y >= c.firstY && y <= c.lastY;
                // The offset is taken from the unclipped corner: when the left and top edges are
                // cut, the source start must move by the same amount. With the copy placed at (-3,
                // -2), destination (0, 0) shows source (3, 2), not (0, 0).
                const Pixel expected = written ? src.At(x - c.x + c.sx, y - c.y + c.sy) : Black;
                ASSERT_EQ(dst.At(x, y), expected) << x << ", " << y;
            }
        }
    }
}

TEST(BitBlt, RefusesUnknownOperationsAndMissingContexts) {
    DeviceContext src = Numbered(4, 4);
    DeviceContext dst(4, 4);
    // Both contexts and the rectangle are valid here, so the operation code alone must cause the
    // refusal.
    EXPECT_FALSE(BitBlt(&dst, 0, 0, 4, 4, &src, 0, 0, 0x00EE0086 /* SRCPAINT */));
    EXPECT_FALSE(BitBlt(nullptr, 0, 0, 4, 4, &src, 0, 0, SRCCOPY));
    // Source pixel (1, 1) is 0xFF000101, so a refused call that copied anyway would show up here.
    EXPECT_EQ(dst.At(1, 1), Black);
}

TEST(BitBlt, OverlappingCopyWithinOneImageCopiesThePixelsAsTheyWere) {
    DeviceContext dc = Numbered(10, 10);
    // The copy overwrites its own source, so a second image built the same way keeps the pixels to
    // compare with.
    const DeviceContext before = Numbered(10, 10);
    // Everything moves down two rows. A plain top-to-bottom copy would overwrite row 2 with row 0
    // before reading it for row 4, and row 0 would then repeat down the image.
    BitBlt(&dc, 0, 2, 10, 8, &dc, 0, 0, SRCCOPY);
    for (int y = 2; y < 10; ++y) {
        EXPECT_EQ(dc.At(5, y), before.At(5, y - 2)) << y;
    }
}

namespace {

struct Rect {
    int x, y, w, h;
    // The tests compare whole vectors of rectangles, which needs equality on the element type.
    bool operator==(const Rect&) const = default;
};

// GoogleTest finds this operator through the namespace of Rect and uses it to print readable
// rectangles when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

// Two diagonal lines from the top corners of a 31-pixel span down to two pixels
// apart in row 14.
std::vector<std::pair<int, int>> Vee() {
    std::vector<std::pair<int, int>> pixels;
    // Row 0 has pixels at 0 and 30, too far apart to be joined by themselves; row 14 has them at
    // 14 and 16. Reporting one area of 31 x 15 means merging two regions already begun separately.
    for (int r = 0; r <= 14; ++r) {
        pixels.push_back({r, r});
        pixels.push_back({30 - r, r});
    }
    return pixels;
}

} // namespace

TEST(BitBlt, TellsAWatchedImageWhichPixelsChanged) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> changed; // pixels (x, y) the source has red
        int x, y, w, h;                           // the rectangle copied
        // The order counts, since the vectors are compared element by element: the upper area
        // comes first.
        std::vector<Rect> want;
    };
    // In the joined case the pixels (2, 2) and (9, 3) give columns 2 to 9 and rows 2 to 3, hence
    // {2, 2, 8, 2}. The first case must still return true: a copy that alters nothing succeeds
    // without a report.
    const std::vector<Case> cases{
        {"nothing changes", {}, 0, 0, 40, 40, {}},
        {"one pixel", {{5, 7}}, 0, 0, 40, 40, {{5, 7, 1, 1}}},
        {"a small gap is joined", {{2, 2}, {9, 3}}, 0, 0, 40, 40, {{2, 2, 8, 2}}},
        {"far apart stay apart", {{1, 1}, {30, 30}}, 0, 0, 40, 40, {{1, 1, 1, 1}, {30, 30, 1, 1}}},
        {"outside the copy is not seen", {{1, 1}, {30, 30}}, 20, 20, 20, 20, {{30, 30, 1, 1}}},
        {"two arms that meet further down are one", Vee(), 0, 0, 40, 40, {{0, 0, 31, 15}}},
    };
    for (const Case& c : cases) {
        // Source and destination both start Black, so the red pixels are the only differences a
        // copy can find.
        DeviceContext src(40, 40);
        for (auto [px, py] : c.changed) {
            src.Row(py)[px] = Rgb(255, 0, 0);
        }
        DeviceContext dst(40, 40);
        std::vector<Rect> told;
        dst.onWrite = [&](int x, int y, int w, int h) { told.push_back({x, y, w, h}); };

        EXPECT_TRUE(BitBlt(&dst, c.x, c.y, c.w, c.h, &src, c.x, c.y, SRCCOPY));

        EXPECT_EQ(told, c.want) << c.what;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                ASSERT_EQ(dst.At(x, y), inside ? src.At(x, y) : Black)
                    << c.what << ": pixel " << x << ", " << y;
            }
        }
    }
}

TEST(DeviceContext, AWatchedFillTellsOnlyWhatItCleared) {
    DeviceContext dc(30, 30);
    // These pixels are set before the handler is attached, so the list holds nothing but what the
    // fill reports. Row takes y and the index is x: this is pixel (6, 4).
    dc.Row(4)[6] = Rgb(0, 0, 255);
    dc.Row(20)[25] = Rgb(0, 255, 0);
    std::vector<Rect> told;
    dc.onWrite = [&](int x, int y, int w, int h) { told.push_back({x, y, w, h}); };

    dc.Fill(Black);
    EXPECT_EQ(told, (std::vector<Rect>{{6, 4, 1, 1}, {25, 20, 1, 1}}));
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            ASSERT_EQ(dc.At(x, y), Black) << x << ", " << y;
        }
    }

    told.clear();
    dc.Fill(Black);
    EXPECT_TRUE(told.empty()) << "a fill that changes nothing says nothing";
    // Now each pixel changes, so the separate areas must come out as one rectangle of the full
    // size.
    dc.Fill(Rgb(1, 2, 3));
    EXPECT_EQ(told, (std::vector<Rect>{{0, 0, 30, 30}}));
    EXPECT_EQ(dc.At(29, 29), Rgb(1, 2, 3));
}

namespace {

// A back buffer of 10 x 10 cells drawn from three sprites and shown on a watched
// image by whole-image copies, as the board is; `told` gathers what the shown
// image reported.
struct Frames {
    Frames() : buffer(250, 250), shown(250, 250) {
        for (int k = 0; k < 3; ++k) {
            sprites.emplace_back(10, 10);
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 10; ++x) {
                    // The red ranges are 0 to 9, 80 to 89 and 160 to 169, so two sprites differ at
                    // each pixel, and blue 200 sets them apart from Black. A cell that changes
                    // sprite therefore changes completely.
                    sprites[k].Row(y)[x] = Rgb(static_cast<std::uint8_t>(80 * k + x),
                                               static_cast<std::uint8_t>(y), 200);
                }
            }
        }
        // The handler keeps the address of this object, so a Frames must stay where it was built.
        // The buffer has no handler: clearing and drawing there add nothing to `told`.
        shown.onWrite = [this](int x, int y, int w, int h) { told.push_back({x, y, w, h}); };
    }

    // Clears the buffer, draws a sprite per cell, later ones over earlier ones, and shows it.
    void Draw(const std::vector<std::pair<int, int>>& cells) {
        told.clear();
        buffer.Fill(Black);
        for (auto [cell, sprite] : cells) {
            // Cells are numbered along rows of 25: cell 105 is column 5 of row 4, drawn at pixel
            // (50, 40).
            BitBlt(&buffer, (cell % 25) * 10, (cell / 25) * 10, 10, 10,
                   &sprites[static_cast<std::size_t>(sprite)], 0, 0, SRCCOPY);
        }
        BitBlt(&shown, 0, 0, 250, 250, &buffer, 0, 0, SRCCOPY);
    }

    // The cells the reports cover, by number.
    std::set<int> ToldCells() const {
        std::set<int> cells;
        for (const Rect& r : told) {
            for (int y = r.y; y < r.y + r.h; ++y) {
                for (int x = r.x; x < r.x + r.w; ++x) {
                    // One reported pixel is enough to count its cell, so a report that spills into
                    // an unchanged neighbour makes the comparison fail.
                    cells.insert((y / 10) * 25 + x / 10);
                }
            }
        }
        return cells;
    }

    DeviceContext buffer;
    DeviceContext shown;
    std::vector<DeviceContext> sprites;
    std::vector<Rect> told;
};

std::vector<std::pair<int, int>> SnakeAt(int tail, int length, int food) {
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < length; ++i) {
        // The last cell is the head, sprite 1, and the others are body, sprite 0. SnakeAt(1, 105,
        // 600) covers cells 1 to 105 with its head on 105.
        cells.push_back({tail + i, i + 1 == length ? 1 : 0});
    }
    cells.push_back({food, 2});
    return cells;
}

} // namespace

TEST(Frames, AStepReportsJustTheCellsThatChangedAndRepeatingOneReportsNothing) {
    Frames f;
    f.Draw(SnakeAt(0, 105, 600));
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> frame;
        std::set<int> changed;
    };
    // Each frame is compared with the one before it, so the order matters. In the first step the
    // tail leaves cell 0, the old head on 104 becomes body and 105 gets the head.
    const std::vector<Case> cases{
        {"a step", SnakeAt(1, 105, 600), {0, 104, 105}},
        {"the same frame again", SnakeAt(1, 105, 600), {}},
        {"a step onto the food, which moves", SnakeAt(1, 106, 610), {105, 106, 600, 610}},
        {"the head drawn over a body cell",
         [] {
             auto cells = SnakeAt(1, 106, 610);
             cells.push_back({50, 1});
             return cells;
         }(),
         {50}},
        {"a new short snake", SnakeAt(0, 5, 55),
         [] {
             std::set<int> cells;
             // Cells 1 to 3 stay body; the rest of the old snake and its food go.
             cells.insert(0);
             // The new head lands on 4, and 5 to 106 are cleared except 55, where food replaces
             // body. All of them differ from the previous frame, including cell 50 with its extra
             // head.
             for (int c = 4; c <= 106; ++c) {
                 cells.insert(c);
             }
             cells.insert(610);
             return cells;
         }()},
    };
    for (const Case& c : cases) {
        f.Draw(c.frame);
        EXPECT_EQ(f.ToldCells(), c.changed) << c.what;
        for (int y = 0; y < 250; ++y) {
            for (int x = 0; x < 250; ++x) {
                ASSERT_EQ(f.shown.At(x, y), f.buffer.At(x, y)) << c.what << ": " << x << ", " << y;
            }
        }
    }
}

// Random frames, sprites redrawn between them, blocks off the grid, other colours
// and writes by hand: the shown image must always equal a plain model of the
// buffer, and every pixel it changed must have been reported.
TEST(Frames, EveryKindOfWriteKeepsTheShownImageExact) {
    Frames f;
    // The fixed seed lets a failing frame be reproduced by running the same build again.
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<Pixel> model(250 * 250, Black);
    auto blit = [&](int x, int y, int w, int h, int sprite) {
        BitBlt(&f.buffer, x, y, w, h, &f.sprites[static_cast<std::size_t>(sprite)], 0, 0, SRCCOPY);
        for (int r = 0; r < std::min(h, 10); ++r) {
            for (int c = 0; c < std::min(w, 10); ++c) {
                // The model does its own clipping, pixel by pixel, so it checks BitBlt's instead
                // of sharing it. With x = -5, sprite column 5 is the first to land, in column 0.
                if (x + c >= 0 && x + c < 250 && y + r >= 0 && y + r < 250) {
                    model[static_cast<std::size_t>(y + r) * 250 + x + c] =
                        f.sprites[static_cast<std::size_t>(sprite)].At(c, r);
                }
            }
        }
    };
    for (int frame = 0; frame < 400; ++frame) {
        // Read only: writable pixels would count as a change of the whole image.
        const Pixel* shown = static_cast<const DeviceContext&>(f.shown).Bits();
        // This must be a copy, taken before anything is written to the shown image, because the
        // pointer would follow the later changes.
        const std::vector<Pixel> before(shown, shown + 250 * 250);
        f.told.clear();
        const Pixel colour = pick(10) == 0 ? Rgb(9, 9, 9) : Black;
        f.buffer.Fill(colour);
        std::fill(model.begin(), model.end(), colour);
        for (int n = pick(30); n > 0; --n) {
            switch (pick(12)) {
            case 0: // off the grid, maybe clipped
                // The corner runs from -5 to 254 on both axes, so a block can be cut at any edge
                // or miss the image entirely.
                blit(pick(260) - 5, pick(260) - 5, 10, 10, pick(3));
                break;
            case 1: { // a sprite changes its picture
                const int k = pick(3);
                // Blocks already drawn keep the old picture in both buffer and model; later ones
                // in this frame or the next must use the new pixel.
                f.sprites[static_cast<std::size_t>(k)].Row(pick(10))[pick(10)] =
                    Rgb(static_cast<std::uint8_t>(pick(256)), 1, 2);
                break;
            }
            case 2: { // a pixel written by hand
                const int x = pick(250), y = pick(250);
                f.buffer.Row(y)[x] = Rgb(1, 2, 3);
                model[static_cast<std::size_t>(y) * 250 + x] = Rgb(1, 2, 3);
                break;
            }
            default: // a cell, mostly among the first few dozen so frames repeat
                // Column and row use separate draws: 30 gives x = 50 as a column draw and y = 10
                // as a row draw, so these blocks stay in the top two rows.
                blit((pick(40) % 25) * 10, (pick(40) / 25) * 10, 10, 10, pick(3));
                break;
            }
        }
        if (pick(20) == 0) {
            // The report of this fill joins those of the copy below, and both count when changes
            // since `before` are checked.
            f.shown.Fill(Black); // an exposure
        }
        BitBlt(&f.shown, 0, 0, 250, 250, &f.buffer, 0, 0, SRCCOPY);
        for (int y = 0; y < 250; ++y) {
            for (int x = 0; x < 250; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 250 + x;
                // The buffer is checked first, which tells a drawing error from an error in
                // showing it.
                ASSERT_EQ(f.buffer.At(x, y), model[i])
                    << "frame " << frame << ": " << x << "," << y;
                ASSERT_EQ(f.shown.At(x, y), model[i]) << "frame " << frame << ": " << x << "," << y;
                // The check goes one way: a changed pixel must lie in some reported rectangle, but
                // a rectangle may also cover unchanged pixels, as joined areas do.
                if (f.shown.At(x, y) != before[i]) {
                    ASSERT_TRUE(std::any_of(f.told.begin(), f.told.end(),
                                            [&](const Rect& r) {
                                                return x >= r.x && x < r.x + r.w && y >= r.y &&
                                                       y < r.y + r.h;
                                            }))
                        << "frame " << frame << ": changed pixel " << x << "," << y << " not told";
                }
            }
        }
    }
}
