// The profile file's text: UTF-8, with Windows-1252 read where the bytes are not UTF-8,
// and UTF-16 LE files as Windows writes them.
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

// UTF-16 LE text opening with its byte-order mark, as Notepad's "Unicode" writes it.
bool StartsAsUtf16(std::string_view bytes);

// The UTF-8 form of UTF-16 LE bytes, the mark included (it becomes EF BB BF).
// A lone surrogate takes the three bytes UTF-8 would give it if it were a
// character, so that it is written back as it was; an odd last byte is left out.
std::string Utf16ToUtf8(std::string_view bytes);

// The UTF-16 LE form of UTF-8 text and of the lone surrogates above; any other
// byte that is not part of valid UTF-8 is taken as its Windows-1252 character.
std::string Utf8ToUtf16(std::string_view utf8);
