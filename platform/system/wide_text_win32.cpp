// UTF-8 and UTF-16 through the system's own conversion.
#include "platform/system/wide_text_win32.h"

#include <windows.h>

#include <climits>

std::wstring WideFromUtf8(std::string_view text) {
    // The system call takes an int length and rejects 0, so neither case may reach it.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // A null buffer makes this call only measure; with an explicit length no terminator is
    // counted, so the two bytes of "é" give 1.
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), count);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // CP_UTF8 requires the last two arguments to be null; "é" measures 2 here.
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), count, nullptr, nullptr);
    return bytes;
}
