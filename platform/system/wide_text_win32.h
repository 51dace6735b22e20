// UTF-8 text to and from the UTF-16 the wide Windows functions take; Win32 builds only.
#pragma once

#include <string>
#include <string_view>

// Bytes that are not UTF-8 become U+FFFD, so a path made of them names no file.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
