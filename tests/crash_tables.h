// The two full tables the save-crash test alternates between. They differ in
// every name, every score and in length, so any mix or tear of them shows.
#pragma once

#include "game/modSnake.h"

#include <string>

inline void FillCrashTable(int which) {
    for (int n = 1; n <= 10; ++n) {
        auto& entry = modSnake::TopTen[n];
        if (which == 0) {
            entry.Name = "Alpha player " + std::to_string(n);
            entry.Score = static_cast<std::int16_t>(1000 - 10 * n);
        } else {
            entry.Name = "B" + std::to_string(n);
            entry.Score = static_cast<std::int16_t>(500 - 5 * n);
        }
    }
}
