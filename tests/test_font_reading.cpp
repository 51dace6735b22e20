// Reading the fonts ahead: the environment the reader shares with Qt keeps every
// variable and value, with the window system's start-up id moved last.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> Environment() {
    std::vector<std::string> all;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        all.emplace_back(*entry);
    }
    return all;
}

struct MoveCase {
    const char* what;
    std::optional<std::string> value; // none: not set
    bool setLast;                     // set after the two neighbours, not between them
};

TEST(FontReading, TheStartUpIdGoesLastWithItsValueAndEveryOtherVariableStays) {
    // The reader reads the environment until it is done; nothing may change it before.
    toolkit::FinishReadingFonts();
    const char* moved = "COILRUN_TEST_STARTUP_ID";
    const MoveCase cases[] = {
        {"between two others", "launcher-42_TIME1234", false},
        {"already last", "launcher-43_TIME1235", true},
        {"empty", "", false},
        {"not set", std::nullopt, false},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("COILRUN_TEST_BEFORE", "before", 1);
        if (c.value && !c.setLast) {
            setenv(moved, c.value->c_str(), 1);
        }
        setenv("COILRUN_TEST_AFTER", "after", 1);
        if (c.value && c.setLast) {
            setenv(moved, c.value->c_str(), 1);
        }
        std::vector<std::string> expected;
        const std::string entry = c.value ? std::string(moved) + "=" + *c.value : "";
        for (const std::string& variable : Environment()) {
            if (variable != entry) {
                expected.push_back(variable);
            }
        }
        if (c.value) {
            expected.push_back(entry);
        }

        toolkit::MoveVariableLast(moved);

        EXPECT_EQ(Environment(), expected);
        const char* now = std::getenv(moved);
        EXPECT_EQ(now != nullptr, c.value.has_value());
        if (now != nullptr && c.value) {
            EXPECT_EQ(now, *c.value);
        }
        unsetenv(moved);
        unsetenv("COILRUN_TEST_BEFORE");
        unsetenv("COILRUN_TEST_AFTER");
    }
}

} // namespace
