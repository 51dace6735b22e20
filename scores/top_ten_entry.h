// One place of the top-ten table: the name as typed and its score.
#pragma once

#include <cstdint>
#include <string>

struct TopTenEntry {
    std::string Name;
    std::int16_t Score = 0;

    bool operator==(const TopTenEntry&) const = default;
};
