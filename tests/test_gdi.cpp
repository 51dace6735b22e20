// BitBlt on device contexts: copying, clipping and refusals.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>
#include <vector>

namespace {

// A source whose every pixel tells where it came from.
DeviceContext Numbered(int w, int h) {
    DeviceContext dc(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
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
    dst.onWrite = [&](int x, int y, int w, int h) {
        ++writes;
        EXPECT_EQ(std::tuple(x, y, w, h), std::tuple(7, 9, 10, 10));
    };

    EXPECT_TRUE(BitBlt(&dst, 7, 9, 10, 10, &src, 3, 4, SRCCOPY));

    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            const bool inside = x >= 7 && x < 17 && y >= 9 && y < 19;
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
                const Pixel expected = written ? src.At(x - c.x + c.sx, y - c.y + c.sy) : Black;
                ASSERT_EQ(dst.At(x, y), expected) << x << ", " << y;
            }
        }
    }
}

TEST(BitBlt, RefusesUnknownOperationsAndMissingContexts) {
    DeviceContext src = Numbered(4, 4);
    DeviceContext dst(4, 4);
    EXPECT_FALSE(BitBlt(&dst, 0, 0, 4, 4, &src, 0, 0, 0x00EE0086 /* SRCPAINT */));
    EXPECT_FALSE(BitBlt(nullptr, 0, 0, 4, 4, &src, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.At(1, 1), Black);
}

TEST(BitBlt, OverlappingCopyWithinOneImageCopiesThePixelsAsTheyWere) {
    DeviceContext dc = Numbered(10, 10);
    const DeviceContext before = Numbered(10, 10);
    BitBlt(&dc, 0, 2, 10, 8, &dc, 0, 0, SRCCOPY);
    for (int y = 2; y < 10; ++y) {
        EXPECT_EQ(dc.At(5, y), before.At(5, y - 2)) << y;
    }
}

namespace {

struct Rect {
    int x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

// Two diagonal lines from the top corners of a 31-pixel span down to two pixels
// apart in row 14.
std::vector<std::pair<int, int>> Vee() {
    std::vector<std::pair<int, int>> pixels;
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
        std::vector<Rect> want;
    };
    const std::vector<Case> cases{
        {"nothing changes", {}, 0, 0, 40, 40, {}},
        {"one pixel", {{5, 7}}, 0, 0, 40, 40, {{5, 7, 1, 1}}},
        {"a small gap is joined", {{2, 2}, {9, 3}}, 0, 0, 40, 40, {{2, 2, 8, 2}}},
        {"far apart stay apart", {{1, 1}, {30, 30}}, 0, 0, 40, 40, {{1, 1, 1, 1}, {30, 30, 1, 1}}},
        {"outside the copy is not seen", {{1, 1}, {30, 30}}, 20, 20, 20, 20, {{30, 30, 1, 1}}},
        {"two arms that meet further down are one", Vee(), 0, 0, 40, 40, {{0, 0, 31, 15}}},
    };
    for (const Case& c : cases) {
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
    dc.Fill(Rgb(1, 2, 3));
    EXPECT_EQ(told, (std::vector<Rect>{{0, 0, 30, 30}}));
    EXPECT_EQ(dc.At(29, 29), Rgb(1, 2, 3));
}
