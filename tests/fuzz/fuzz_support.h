// What the fuzz targets share: failing on a broken property, and the names a profile
// offers to look up.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Aborts, so libFuzzer keeps the input, when a property does not hold.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property failed: %s\n", what);
        std::abort();
    }
}

// `names`, then what stands between `open` and `close` on each line of `bytes`
// (from the line's start when `open` is '\0'), up to `most` names in all.
inline std::vector<std::string> Candidates(std::string_view bytes, char open, char close,
                                           std::vector<std::string> names, std::size_t most) {
    std::size_t start = 0;
    while (start < bytes.size() && names.size() < most) {
        auto end = bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        const std::string_view line = bytes.substr(start, end - start);
        const auto from = open == '\0' ? 0 : line.find(open);
        const auto to = line.find(close, from == std::string_view::npos ? 0 : from);
        if (from != std::string_view::npos && to != std::string_view::npos && to >= from) {
            const auto skip = open == '\0' ? 0 : 1;
            names.emplace_back(line.substr(from + skip, to - from - skip));
        }
        start = end + 1;
    }
    return names;
}

} // namespace fuzz
