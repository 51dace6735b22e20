// The sprites and the icon, pixel by pixel.
#include "display/sprites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace {

// Holds each colour channel as its own number from 0 to 255, with no alpha. The defaulted
// comparison lets EXPECT_EQ compare all three channels at once.
struct Channels {
    unsigned red, green, blue;
    bool operator==(const Channels&) const = default;
};

// Shifts each byte down and masks it, which drops the top (alpha) byte: 0xFFFA5959 gives red 0xFA,
// green 0x59, blue 0x59.
Channels Split(Pixel p) {
    return {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
}

// FNV-1a over each pixel's red, green and blue bytes, row by row.
std::uint32_t Checksum(std::span<const Pixel> pixels) {
    std::uint32_t hash = 0x811C9DC5u;
    for (Pixel p : pixels) {
        const Channels c = Split(p);
        // The order red, green, blue is part of the result, as is xor before multiply; changing
        // either changes every expected checksum. Alpha is not hashed, so a wrong alpha goes
        // unnoticed here.
        for (unsigned byte : {c.red, c.green, c.blue}) {
            hash = (hash ^ byte) * 0x01000193u;
        }
    }
    return hash;
}

// Pixels are stored row by row. The column is not checked: in a sprite 10 wide, row 3, column 10
// would give index 40, the start of row 4.
Pixel At(const sprites::Sprite& sprite, int row, int col) {
    return sprite[static_cast<std::size_t>(row * sprites::SpriteSize + col)];
}

Pixel At(const sprites::IconImage& icon, int row, int col) {
    return icon[static_cast<std::size_t>(row * sprites::IconSize + col)];
}

constexpr Pixel Green = Rgb(0x00, 0xFF, 0x00);
constexpr Pixel Red = Rgb(0xFF, 0x00, 0x00);
constexpr Pixel Blue = Rgb(0x00, 0x00, 0xFF);

} // namespace

TEST(Sprites, EachImageMatchesItsChecksum) {
    // Worked out once from the intensity table and the icon's rows.
    const std::pair<const char*, std::uint32_t> expected[] = {
        {"body", 0x1C4F9D08u}, {"head", 0xEFAE5F76u}, {"food", 0x376D115Eu}, {"icon", 0xFFBFE255u}};
    // Must keep the order of the expected list, since the loop pairs the two by index. Spans let
    // the sprites and the larger icon share one array.
    const std::span<const Pixel> images[] = {sprites::Body(), sprites::Head(), sprites::Food(),
                                             sprites::Icon()};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(Checksum(images[i]), expected[i].second) << expected[i].first;
    }
}

TEST(Sprites, TheThreeBallsDifferOnlyInWhichChannelIsMain) {
    for (int p = 0; p < sprites::SpriteSize * sprites::SpriteSize; ++p) {
        SCOPED_TRACE(testing::Message() << "pixel " << p);
        const Channels body = Split(sprites::Body()[p]);
        const Channels head = Split(sprites::Head()[p]);
        const Channels food = Split(sprites::Food()[p]);
        // The head is the reference: its red gives the main intensity and its green the other.
        // Comparing the whole head with them then also proves that its blue equals its green.
        const unsigned main = head.red;
        const unsigned other = head.green;
        EXPECT_EQ(head, (Channels{main, other, other}));
        EXPECT_EQ(body, (Channels{other, main, other}));
        EXPECT_EQ(food, (Channels{other, other, main}));
        // Equality is allowed because the black corners have 0 in every channel.
        EXPECT_GE(main, other);
    }
}

TEST(Sprites, TheBallIsRoundWithBlackCornersAndOpaque) {
    // The ball's first and last column in each row; the rows mirror top to bottom.
    const std::pair<int, int> spans[10] = {{3, 6}, {2, 7}, {1, 8}, {0, 9}, {0, 9},
                                           {0, 9}, {0, 9}, {1, 8}, {2, 7}, {3, 6}};
    for (const sprites::Sprite* sprite : {&sprites::Body(), &sprites::Head(), &sprites::Food()}) {
        int black = 0;
        for (int row = 0; row < 10; ++row) {
            for (int col = 0; col < 10; ++col) {
                SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
                const Pixel p = At(*sprite, row, col);
                EXPECT_EQ(p >> 24, 0xFFu) << "opaque";
                const bool inBall = col >= spans[row].first && col <= spans[row].second;
                // Checks both directions: a black pixel inside the ball fails just as a coloured
                // one outside it does.
                EXPECT_EQ(p != Black, inBall);
                black += p == Black;
            }
        }
        // The spans cover 4+6+8+10+10+10+10+8+6+4 = 76 of the 100 pixels, which leaves 24 black.
        EXPECT_EQ(black, 24);
    }
}

TEST(Sprites, LitFromTheUpperLeftDarkestAtTheRightEndsOfRowsThreeAndSix) {
    EXPECT_EQ(At(sprites::Head(), 3, 2), Rgb(0xFA, 0x59, 0x59));
    EXPECT_EQ(At(sprites::Body(), 3, 2), Rgb(0x59, 0xFA, 0x59));
    EXPECT_EQ(At(sprites::Food(), 3, 2), Rgb(0x59, 0x59, 0xFA));
    EXPECT_EQ(At(sprites::Head(), 3, 9), Rgb(0x37, 0x09, 0x09));
    EXPECT_EQ(At(sprites::Head(), 6, 9), Rgb(0x37, 0x09, 0x09));

    unsigned brightest = 0;
    unsigned darkest = 0xFF;
    for (Pixel p : sprites::Head()) {
        // Without this the black corners, with red 0, would become the darkest value.
        if (p != Black) {
            brightest = std::max(brightest, Split(p).red);
            darkest = std::min(darkest, Split(p).red);
        }
    }
    EXPECT_EQ(brightest, 0xFAu);
    EXPECT_EQ(darkest, 0x37u);
    // Brighter towards the light: the left half outshines the right in every full row.
    for (int row = 3; row <= 6; ++row) {
        unsigned left = 0;
        unsigned right = 0;
        for (int col = 0; col < 5; ++col) {
            left += Split(At(sprites::Head(), row, col)).red;
            // Counts in from the right edge, so column 0 is weighed against 9 and column 4 against
            // 5.
            right += Split(At(sprites::Head(), row, 9 - col)).red;
        }
        EXPECT_GT(left, right) << "row " << row;
    }
}

TEST(Sprites, TheIconIsAGreenSpiralFromTheTailToARedHeadWithTheFoodBeside) {
    const sprites::IconImage& icon = sprites::Icon();
    std::vector<std::pair<int, int>> green;
    for (int row = 0; row < 16; ++row) {
        for (int col = 0; col < 16; ++col) {
            const Pixel p = At(icon, row, col);
            SCOPED_TRACE(testing::Message() << "row " << row << ", column " << col);
            if (row == 9 && col == 7) {
                EXPECT_EQ(p, Red) << "the head";
            } else if (row == 9 && col == 5) {
                EXPECT_EQ(p, Blue) << "the food";
            } else {
                EXPECT_TRUE(p == Black || p == Green);
            }
            if (p == Green) {
                green.emplace_back(row, col);
            }
        }
    }
    EXPECT_EQ(green.size(), 54u);
    EXPECT_EQ(At(icon, 9, 6), Black) << "between the head and the food";

    // One pixel wide: walking from the tail along green neighbours, never back,
    // takes in every green pixel and ends beside the head.
    const auto isGreen = [&](int row, int col) {
        // The range checks must come before At, which would otherwise be given a row or column of
        // -1 or 16 for a neighbour beyond the edge.
        return row >= 0 && row < 16 && col >= 0 && col < 16 && At(icon, row, col) == Green;
    };
    std::pair<int, int> at{2, 2};
    // Matches no neighbour, so the first step excludes none of the four.
    std::pair<int, int> from{-1, -1};
    ASSERT_TRUE(isGreen(at.first, at.second)) << "the tail";
    // Starts at 1 to count the tail itself.
    std::size_t walked = 1;
    for (;;) {
        std::vector<std::pair<int, int>> next;
        for (auto [dr, dc] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            const std::pair<int, int> n{at.first + dr, at.second + dc};
            if (n != from && isGreen(n.first, n.second)) {
                next.push_back(n);
            }
        }
        // Also guarantees that the walk ends: a path that met itself would have a fork at the
        // meeting point, and the assertion leaves the test there on the first pass.
        ASSERT_LE(next.size(), 1u) << "a fork at " << at.first << "," << at.second;
        if (next.empty()) {
            break;
        }
        // Must be set before moving on, or the next step would see the pixel just left as a second
        // way forward.
        from = at;
        at = next.front();
        ++walked;
    }
    // As no pixel is visited twice, equal counts mean that no green pixel lies apart from the
    // path.
    EXPECT_EQ(walked, green.size());
    EXPECT_EQ(at, (std::pair{9, 8})) << "the body ends next to the head";
}
