// Numbers written in their two forms and read back.
#include "platform/system/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

std::string SignedForm(long value) {
    std::string text = std::to_string(value);
    if (value >= 0) {
        text.insert(text.begin(), ' ');
    }
    return text;
}

std::string PlainForm(long value) {
    return std::to_string(value);
}

double ParseNumber(const std::string& text) {
    // Gather the longest number at the start, then convert it without the locale,
    // which may use a decimal comma.
    std::string number;
    bool inFraction = false;
    bool anyDigit = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            continue;
        }
        if ((c == '+' || c == '-') && number.empty()) {
            number += c;
        } else if (c >= '0' && c <= '9') {
            number += c;
            anyDigit = true;
        } else if (c == '.' && !inFraction) {
            number += c;
            inFraction = true;
        } else {
            break;
        }
    }
    if (!anyDigit) {
        return 0.0;
    }
    const char* first = number.data() + (number[0] == '+' ? 1 : 0);
    double value = 0.0;
    const auto result = std::from_chars(first, number.data() + number.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too many digits for a double: a whole part other than zero is beyond any
        // range, a fraction alone is too small to tell from zero.
        const bool whole = number.find_first_of("123456789") < number.find('.');
        const bool negative = number[0] == '-';
        const double size = whole ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -size : size;
    }
    return value;
}

long RoundHalfEven(double value) {
    // nearbyint follows the current rounding mode, which is round-half-even by default.
    // The largest double below 2^63: long's own maximum rounds up to 2^63, which
    // does not convert back.
    const double limit = std::nextafter(static_cast<double>(std::numeric_limits<long>::max()), 0.0);
    return static_cast<long>(std::nearbyint(std::clamp(value, -limit, limit)));
}

std::int16_t ParseScore(const std::string& text) {
    const long rounded = RoundHalfEven(ParseNumber(text));
    return static_cast<std::int16_t>(std::clamp<long>(rounded, INT16_MIN, INT16_MAX));
}
