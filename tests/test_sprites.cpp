// The sprites and the icon, pixel by pixel.
#include "display/sprites.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The ball as main/other channel intensities, row by row; "00/00" is black.
const char* const BallTable[10] = {
    "00/00 00/00 00/00 94/19 B0/1D 9C/1A 67/11 00/00 00/00 00/00",
    "00/00 00/00 DF/25 D4/24 C2/20 AE/1D 96/19 77/14 00/00 00/00",
    "00/00 E3/26 EA/35 E4/3A BE/22 A8/1C 91/18 77/14 56/0E 00/00",
    "A0/1B DE/28 FA/59 E7/4B B4/20 9E/1A 88/17 6F/12 53/0E 37/09",
    "C3/21 D0/24 D2/2F BC/25 A4/1C 91/18 7C/15 63/10 4E/0D 47/0C",
    "B4/1E BE/20 B4/1E A5/1C 95/19 82/16 6D/12 55/0E 4D/0D 48/0C",
    "7D/15 A9/1C A0/1B 93/18 83/16 70/13 5B/0F 4E/0D 4D/0D 37/09",
    "00/00 8F/18 8A/17 7E/15 6E/12 5C/0F 4E/0D 4D/0D 4D/0D 00/00",
    "00/00 00/00 6C/12 63/10 56/0E 4E/0D 4D/0D 4D/0D 00/00 00/00",
    "00/00 00/00 00/00 39/0A 48/0C 48/0C 38/09 00/00 00/00 00/00",
};

struct Intensity {
    unsigned main, other;
};

Intensity At(int row, int col) {
    Intensity i{};
    std::sscanf(BallTable[row] + col * 6, "%2X/%2X", &i.main, &i.other);
    return i;
}

unsigned Red(Pixel p) {
    return (p >> 16) & 0xFF;
}

} // namespace

TEST(Sprites, EveryPixelOfEachBall) {
    for (int row = 0; row < 10; ++row) {
        for (int col = 0; col < 10; ++col) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            const Intensity i = At(row, col);
            const Pixel body = sprites::Body()[row * 10 + col];
            const Pixel head = sprites::Head()[row * 10 + col];
            const Pixel food = sprites::Food()[row * 10 + col];
            EXPECT_EQ(body, Rgb(i.other, i.main, i.other));
            EXPECT_EQ(head, Rgb(i.main, i.other, i.other));
            EXPECT_EQ(food, Rgb(i.other, i.other, i.main));
        }
    }
}

TEST(Sprites, CornersAreBlackAndTheHighlightIsUpperLeft) {
    int black = 0;
    Pixel darkest = 0xFFFFFFFF;
    for (int p = 0; p < 100; ++p) {
        black += sprites::Head()[p] == Black;
        if (sprites::Head()[p] != Black) {
            darkest = std::min(darkest, Pixel{Red(sprites::Head()[p])});
        }
    }
    EXPECT_EQ(black, 24);
    EXPECT_EQ(sprites::Head()[3 * 10 + 2], Rgb(0xFA, 0x59, 0x59));
    EXPECT_EQ(sprites::Body()[3 * 10 + 2], Rgb(0x59, 0xFA, 0x59));
    EXPECT_EQ(sprites::Food()[3 * 10 + 2], Rgb(0x59, 0x59, 0xFA));
    EXPECT_EQ(Red(sprites::Head()[3 * 10 + 9]), darkest);
    EXPECT_EQ(Red(sprites::Head()[6 * 10 + 9]), darkest);
}

TEST(Sprites, TheIconIsTheCoiledSnake) {
    const char* const rows[16] = {
        "................", "................", "..gggggggggggg..", ".............g..",
        ".............g..", "..ggggggggg..g..", "..g.......g..g..", "..g.......g..g..",
        "..g.......g..g..", "..g..b.rggg..g..", "..g..........g..", "..g..........g..",
        "..gggggggggggg..", "................", "................", "................",
    };
    for (int row = 0; row < 16; ++row) {
        for (int col = 0; col < 16; ++col) {
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            const Pixel p = sprites::Icon()[row * 16 + col];
            switch (rows[row][col]) {
            case 'g':
                EXPECT_EQ(p, Rgb(0, 255, 0));
                break;
            case 'r':
                EXPECT_EQ(p, Rgb(255, 0, 0));
                break;
            case 'b':
                EXPECT_EQ(p, Rgb(0, 0, 255));
                break;
            default:
                EXPECT_EQ(p, Black);
                break;
            }
        }
    }
}
