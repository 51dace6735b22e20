// The sprites and the icon as pixel tables, built at compile time.
#include "display/sprites.h"

#include <cstdint>

namespace sprites {

namespace {

// The ball, lit from the upper left: each pixel is the intensity of the main
// colour channel (high byte) and of the two others (low byte). 0x0000 is black.
constexpr std::uint16_t Ball[SpriteSize][SpriteSize] = {
    {0x0000, 0x0000, 0x0000, 0x9419, 0xB01D, 0x9C1A, 0x6711, 0x0000, 0x0000, 0x0000},
    {0x0000, 0x0000, 0xDF25, 0xD424, 0xC220, 0xAE1D, 0x9619, 0x7714, 0x0000, 0x0000},
    {0x0000, 0xE326, 0xEA35, 0xE43A, 0xBE22, 0xA81C, 0x9118, 0x7714, 0x560E, 0x0000},
    {0xA01B, 0xDE28, 0xFA59, 0xE74B, 0xB420, 0x9E1A, 0x8817, 0x6F12, 0x530E, 0x3709},
    {0xC321, 0xD024, 0xD22F, 0xBC25, 0xA41C, 0x9118, 0x7C15, 0x6310, 0x4E0D, 0x470C},
    {0xB41E, 0xBE20, 0xB41E, 0xA51C, 0x9519, 0x8216, 0x6D12, 0x550E, 0x4D0D, 0x480C},
    {0x7D15, 0xA91C, 0xA01B, 0x9318, 0x8316, 0x7013, 0x5B0F, 0x4E0D, 0x4D0D, 0x3709},
    {0x0000, 0x8F18, 0x8A17, 0x7E15, 0x6E12, 0x5C0F, 0x4E0D, 0x4D0D, 0x4D0D, 0x0000},
    {0x0000, 0x0000, 0x6C12, 0x6310, 0x560E, 0x4E0D, 0x4D0D, 0x4D0D, 0x0000, 0x0000},
    {0x0000, 0x0000, 0x0000, 0x390A, 0x480C, 0x480C, 0x3809, 0x0000, 0x0000, 0x0000},
};

enum class Channel { Red, Green, Blue };

constexpr Sprite Tinted(Channel main) {
    Sprite sprite{};
    for (int row = 0; row < SpriteSize; ++row) {
        for (int col = 0; col < SpriteSize; ++col) {
            const auto high = static_cast<std::uint8_t>(Ball[row][col] >> 8);
            const auto low = static_cast<std::uint8_t>(Ball[row][col] & 0xFF);
            sprite[row * SpriteSize + col] =
                Rgb(main == Channel::Red ? high : low, main == Channel::Green ? high : low,
                    main == Channel::Blue ? high : low);
        }
    }
    return sprite;
}

// A snake coiled in a square spiral: tail at the outer top-left, head (r) at
// the inner end, food (b) two pixels to its left.
constexpr const char* Coil[IconSize] = {
    "................", "................", "..gggggggggggg..", ".............g..",
    ".............g..", "..ggggggggg..g..", "..g.......g..g..", "..g.......g..g..",
    "..g.......g..g..", "..g..b.rggg..g..", "..g..........g..", "..g..........g..",
    "..gggggggggggg..", "................", "................", "................",
};

constexpr IconImage Drawn() {
    IconImage icon{};
    for (int row = 0; row < IconSize; ++row) {
        for (int col = 0; col < IconSize; ++col) {
            Pixel p = Black;
            switch (Coil[row][col]) {
            case 'g':
                p = Rgb(0x00, 0xFF, 0x00);
                break;
            case 'r':
                p = Rgb(0xFF, 0x00, 0x00);
                break;
            case 'b':
                p = Rgb(0x00, 0x00, 0xFF);
                break;
            default:
                break;
            }
            icon[row * IconSize + col] = p;
        }
    }
    return icon;
}

constexpr Sprite BodySprite = Tinted(Channel::Green);
constexpr Sprite HeadSprite = Tinted(Channel::Red);
constexpr Sprite FoodSprite = Tinted(Channel::Blue);
constexpr IconImage IconPixels = Drawn();

} // namespace

const Sprite& Body() {
    return BodySprite;
}
const Sprite& Head() {
    return HeadSprite;
}
const Sprite& Food() {
    return FoodSprite;
}
const IconImage& Icon() {
    return IconPixels;
}

} // namespace sprites
