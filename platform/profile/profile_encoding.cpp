// The profile file's text: UTF-8 checks, Windows-1252 and UTF-16 decoding, counting characters.
#include "platform/profile/profile_encoding.h"

#include <array>
#include <utility>

namespace {

bool IsContinuation(unsigned char c) {
    // Continuation bytes have the form 10xxxxxx, 0x80 to 0xBF, so every other byte starts a
    // character in valid text.
    return (c & 0xC0) == 0x80;
}

// No range check is made here: a surrogate simply comes out as three bytes, which Utf16ToUtf8
// relies on. U+20AC takes the third branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::string& out, char32_t c) {
    const auto unit = [&out](char32_t u) {
        // The low byte goes first whatever the byte order of the machine.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
        unit(c);
    } else {
        // Each half carries ten bits of the offset from 0x10000: U+1F600 leaves 0xF600, which
        // gives D83D and DE00.
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

// The code point of the valid UTF-8 sequence at `i` and its length, or a length of 0.
std::pair<char32_t, std::size_t> Utf8At(std::string_view bytes, std::size_t i) {
    // The caller must pass an `i` inside the text, as this byte is read unchecked.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
        return {c, 1};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The smallest code point that needs this length. C0 AF decodes to 0x2F, which is below 0x80,
    // and is refused for it.
    char32_t lowest = 0;
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
        lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
        lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
        lowest = 0x10000;
    } else {
        return {0, 0};
    }
    // Tested before the loop below, so that a sequence cut off by the end of the text is never
    // read past it.
    if (i + length > bytes.size()) {
        return {0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (!IsContinuation(next)) {
            return {0, 0};
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not text.
    if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        return {0, 0};
    }
    return {code, length};
}

// Bytes 0x80 to 0x9F; the rest of the upper half matches Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

// Stops at the first bad sequence; empty text is valid.
bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8At(bytes, i).second;
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80 && c <= 0x9F) {
            AppendUtf8(out, kHighControls[c - 0x80]);
        } else {
            // Outside the table's range the byte's value is the code point: 0xE9 becomes C3 A9.
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string DecodeProfileText(std::string_view bytes) {
    // The choice is made for the whole text: one invalid byte makes even the valid multi-byte
    // sequences read byte by byte.
    return IsValidUtf8(bytes) ? std::string(bytes) : Windows1252ToUtf8(bytes);
}

std::string_view FirstCharacters(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (!IsContinuation(static_cast<unsigned char>(utf8[i]))) {
            // The cut waits for the start of the next character, so the last one keeps its
            // continuation bytes: one character of C3 A9 62 ends at offset 2. A count of 0 gives
            // an empty view.
            if (seen == count) {
                return utf8.substr(0, i);
            }
            ++seen;
        }
    }
    return utf8;
}

std::size_t CountCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        count += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    }
    return count;
}

bool StartsAsUtf16(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE");
}

std::string Utf16ToUtf8(std::string_view bytes) {
    std::string out;
    // Enough for any input: a unit gives at most three bytes, and a surrogate pair four for its
    // two units.
    out.reserve(bytes.size() / 2 * 3);
    const auto unit = [&bytes](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]) |
                                     static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate is joined only when a whole second unit follows.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, c); // a lone surrogate too, so that it is written back as it was
    }
    return out;
}

std::string Utf8ToUtf16(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto [code, length] = Utf8At(utf8, i);
        // Utf8At refuses surrogates, so this test must come before the single-byte fallback, which
        // would turn ED A0 80 into three characters instead of the unit D800.
        if (length == 0 && i + 2 < utf8.size() && utf8[i] == '\xED' &&
            (static_cast<unsigned char>(utf8[i + 1]) & 0xE0) == 0xA0 &&
            IsContinuation(static_cast<unsigned char>(utf8[i + 2]))) {
            // A lone surrogate read from a UTF-16 file.
            AppendUtf16(out, 0xD000 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F));
            i += 3;
            continue;
        }
        if (length == 0) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            AppendUtf16(out, c >= 0x80 && c <= 0x9F ? kHighControls[c - 0x80] : c);
            // Only one byte is consumed, so a valid sequence right after it is still recognised.
            ++i;
            continue;
        }
        AppendUtf16(out, code);
        i += length;
    }
    return out;
}
