// The profile file's text: UTF-8, with Windows-1252 read where the bytes are not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);

// Each byte is one Windows-1252 character; the five bytes that set leaves
// undefined become the control characters of the same number, as Windows does.
std::string Windows1252ToUtf8(std::string_view bytes);

// Valid UTF-8 as it is, anything else read as Windows-1252.
std::string DecodeProfileText(std::string_view bytes);

// The first `count` characters of valid UTF-8 text; never splits a character.
std::string_view FirstCharacters(std::string_view utf8, std::size_t count);

std::size_t CountCharacters(std::string_view utf8);
