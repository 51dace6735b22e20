// The built-in pictures: one shaded ball in three colours, and the window icon.
#pragma once

#include "platform/gdi/gdi.h"

#include <array>

namespace sprites {

inline constexpr int SpriteSize = 10;
inline constexpr int IconSize = 16;

using Sprite = std::array<Pixel, SpriteSize * SpriteSize>;
using IconImage = std::array<Pixel, IconSize * IconSize>;

// Rows from the top, each pixel 0xFFRRGGBB.
const Sprite& Body(); // green
const Sprite& Head(); // red
const Sprite& Food(); // blue
const IconImage& Icon();

} // namespace sprites
