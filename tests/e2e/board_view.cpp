#include "tests/e2e/board_view.h"

#include <array>
#include <cstdio>

namespace e2e {
namespace {

// Intensity of the main channel (high byte) and of the other two (low byte)
// of the shaded ball, row by row; 0 is the black corners.
constexpr std::array<std::array<std::uint16_t, 10>, 10> kBall = {{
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
}};

std::string Hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

} // namespace

std::string ToString(Cell cell) {
    return "(" + std::to_string(cell.x) + "," + std::to_string(cell.y) + ")";
}

std::uint32_t SpritePixel(Sprite sprite, int row, int column) {
    const std::uint32_t main = kBall[row][column] >> 8, other = kBall[row][column] & 0xFF;
    switch (sprite) {
    case Sprite::Body:
        return other << 16 | main << 8 | other;
    case Sprite::Head:
        return main << 16 | other << 8 | other;
    case Sprite::Food:
        return other << 16 | other << 8 | main;
    }
    return 0;
}

int BoardView::BlackPixels() const {
    int black = 0;
    for (int y = 0; y < kBoard; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            black += At(x, y) == 0 ? 1 : 0;
        }
    }
    return black;
}

std::vector<Cell> BoardView::CellsShowing(Sprite sprite) const {
    std::vector<Cell> cells;
    for (int y = 0; y < kBoard / kCell; ++y) {
        for (int x = 0; x < kBoard / kCell; ++x) {
            if (At(x * kCell + 2, y * kCell + 3) == KeyColour(sprite)) {
                cells.push_back({x, y});
            }
        }
    }
    return cells;
}

std::optional<Cell> BoardView::Head() const {
    auto heads = CellsShowing(Sprite::Head);
    if (heads.size() != 1) {
        return std::nullopt;
    }
    return heads.front();
}

std::string BoardView::DifferenceFrom(const std::vector<Cell>& snake, Cell food) const {
    // Later sprites cover earlier ones, as the game draws them.
    std::array<std::array<std::optional<Sprite>, kBoard / kCell>, kBoard / kCell> cells{};
    for (std::size_t i = 0; i + 1 < snake.size(); ++i) {
        cells[snake[i].y][snake[i].x] = Sprite::Body;
    }
    if (!snake.empty()) {
        cells[snake.back().y][snake.back().x] = Sprite::Head;
    }
    cells[food.y][food.x] = Sprite::Food;

    int differing = 0;
    std::string first;
    for (int y = 0; y < kBoard; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            const auto& sprite = cells[y / kCell][x / kCell];
            const std::uint32_t want = sprite ? SpritePixel(*sprite, y % kCell, x % kCell) : 0;
            if (At(x, y) != want) {
                if (differing++ == 0) {
                    first = "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                            Hex(At(x, y)) + ", want " + Hex(want);
                }
            }
        }
    }
    if (differing == 0) {
        return {};
    }
    return std::to_string(differing) + " of 62500 board pixels differ; first: " + first;
}

std::vector<std::uint32_t> LabelStrip(const Image& shot, int menuBar) {
    std::vector<std::uint32_t> strip;
    for (int y = menuBar + kBoard; y < menuBar + kClientHeight; ++y) {
        for (int x = 0; x < kBoard; ++x) {
            strip.push_back(shot.At(x, y));
        }
    }
    return strip;
}

} // namespace e2e
