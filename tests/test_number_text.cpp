// Numbers as text and back.
#include "platform/system/number_text.h"

#include <gtest/gtest.h>

#include <clocale>

// The blank stands in for the sign, so text joined to a score shows two blanks: "Score: " and " 5"
// give "Score:  5". PlainForm leaves it out.
TEST(NumberText, SignedFormPutsABlankWhereTheSignWouldBe) {
    EXPECT_EQ(SignedForm(0), " 0");
    EXPECT_EQ(SignedForm(35), " 35");
    EXPECT_EQ(SignedForm(-20), "-20");
    EXPECT_EQ("Score: " + SignedForm(5), "Score:  5");
    EXPECT_EQ(PlainForm(150), "150");
    EXPECT_EQ(PlainForm(-20), "-20");
}

// Blanks are skipped even between digits, so "1 5" is 15. Reading stops at the first character
// that does not fit: "12.5.5" gives 12.5, which rounds to the even 12, and "1e3" gives 1 because
// exponents are not read.
TEST(NumberText, ScoresReadAsRoundedSixteenBitNumbers) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},      {"abc", 0},      {"1 5", 15},       {"12.5", 12},       {"13.5", 14},
        {"-20", -20}, {"150abc", 150}, {" \t150\n", 150}, {"+7", 7},          {"0.5", 0},
        {"1.5", 2},   {"-2.5", -2},    {"99999", 32767},  {"-99999", -32768}, {"32767", 32767},
        {"1e3", 1},   {".", 0},        {"-", 0},          {"12.5.5", 12},
    };
    for (auto [text, expected] : cases) {
        EXPECT_EQ(ParseScore(text), expected) << '"' << text << '"';
    }
}

// A double ends near 1.8e308, so 400 nines overflow it and must still come out as 32767 or -32768.
// Length alone must not trigger the limit: 400 zeros before a 7 still give 7, and a fraction too
// small for a double gives 0.
TEST(NumberText, DigitsBeyondTheRangeOfADoubleAreHeldAtTheLimit) {
    const std::string nines(400, '9');
    const std::string zeros(400, '0');
    const std::pair<std::string, int> cases[] = {
        {nines, 32767},
        {"-" + nines, -32768},
        {"+" + nines, 32767},
        {nines + ".5", 32767},
        {zeros + "7", 7},
        {"-" + zeros + "7", -7},
        {"0." + zeros + "1", 0},
        {"-0." + zeros + "9", 0},
        {"." + zeros + "1", 0},
        {"1 " + nines, 32767},
        {"-" + zeros + nines, -32768},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseScore(text), expected) << text.substr(0, 12) << "... " << text.size();
    }
}

TEST(NumberText, ReadingIgnoresTheLocalesDecimalComma) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because a later setlocale() call may overwrite the string it returned.
    const std::string saved = old != nullptr ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
        std::setlocale(LC_NUMERIC, "C.UTF-8");
    }
    EXPECT_EQ(ParseNumber("13.5"), 13.5);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A half goes to the even neighbour: 1.5 and 2.5 both give 2, while 2.4999 is no half and simply
// goes to the nearest number.
TEST(NumberText, RoundsHalvesToEven) {
    const std::pair<double, long> cases[] = {{0.5, 0},   {1.5, 2},  {2.5, 2},   {14.5, 14},
                                             {15.5, 16}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}};
    for (auto [value, expected] : cases) {
        EXPECT_EQ(RoundHalfEven(value), expected) << value;
    }
}
