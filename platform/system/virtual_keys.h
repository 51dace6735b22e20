// Windows virtual-key codes, as a key-down hook receives them. Letters and the
// main row's digits have no names: their codes are the capital letter's and the
// digit's character codes, 'A' to 'Z' and '0' to '9'.
#pragma once

#include <cstdint>

inline constexpr std::int16_t VK_BACK = 8;
inline constexpr std::int16_t VK_TAB = 9;
inline constexpr std::int16_t VK_RETURN = 13;
inline constexpr std::int16_t VK_SHIFT = 16;
inline constexpr std::int16_t VK_CONTROL = 17;
inline constexpr std::int16_t VK_MENU = 18; // Alt
inline constexpr std::int16_t VK_PAUSE = 19;
inline constexpr std::int16_t VK_CAPITAL = 20; // Caps Lock
inline constexpr std::int16_t VK_ESCAPE = 27;
inline constexpr std::int16_t VK_SPACE = 32;
inline constexpr std::int16_t VK_PRIOR = 33; // Page Up
inline constexpr std::int16_t VK_NEXT = 34;  // Page Down
inline constexpr std::int16_t VK_END = 35;
inline constexpr std::int16_t VK_HOME = 36;
inline constexpr std::int16_t VK_LEFT = 37;
inline constexpr std::int16_t VK_UP = 38;
inline constexpr std::int16_t VK_RIGHT = 39;
inline constexpr std::int16_t VK_DOWN = 40;
inline constexpr std::int16_t VK_INSERT = 45;
inline constexpr std::int16_t VK_DELETE = 46;
// The keypad's digits with Num Lock on, VK_NUMPAD0 + digit; with it off they are
// the arrows and the keys above them.
inline constexpr std::int16_t VK_NUMPAD0 = 96;
inline constexpr std::int16_t VK_NUMPAD9 = 105;
// F1 to F24 follow on from VK_F1.
inline constexpr std::int16_t VK_F1 = 112;
inline constexpr std::int16_t VK_F24 = 135;
