// Food placement with the clock and the generator fixed, and the spread of its draws.
#include "game_fixture.h"

#include "platform/system/clock_random.h"

#include <array>
#include <set>

using namespace modSnake;

namespace {

// The cells of the block food is placed in, row by row.
std::vector<Cell> Block() {
    std::vector<Cell> cells;
    for (std::uint8_t y = 10; y <= 15; ++y) {
        for (std::uint8_t x = 10; x <= 15; ++x) {
            cells.push_back({x, y});
        }
    }
    return cells;
}

std::vector<Cell> BlockWithout(Cell hole) {
    std::vector<Cell> cells = Block();
    std::erase(cells, hole);
    return cells;
}

std::vector<Cell> WholeBoard() {
    std::vector<Cell> cells;
    for (std::uint8_t y = 0; y < 25; ++y) {
        for (std::uint8_t x = 0; x < 25; ++x) {
            cells.push_back({x, y});
        }
    }
    return cells;
}

} // namespace

// The clock stands still at `now` and counts how often it is read.
class FoodTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        SetClockSeam({[this] {
            ++clockReads;
            return now;
        }});
    }
    void TearDown() override {
        SetClockSeam({});
        GameTest::TearDown();
    }

    float now = 0.0f;
    int clockReads = 0;
};

struct Placement {
    const char* label;
    std::uint64_t seed;
    float time;
    std::vector<Cell> snake;
    Cell food;
    int clockReads; // one per draw
};

TEST_F(FoodTest, FixedSeedAndTimeGiveTheseCells) {
    // Worked out by hand from the generator's rule: x is drawn before y, and a
    // pair on the snake is drawn again, both coordinates.
    const Placement placements[] = {
        {"seed 1 at midnight", 1, 0.0f, {{0, 0}}, {12, 13}, 2},
        {"the time is mixed in", 1, 43200.5f, {{0, 0}}, {15, 12}, 2},
        {"another seed and time", 12345, 86399.99f, {{0, 0}}, {14, 10}, 2},
        {"another seed", 99, 1234.5f, {{0, 0}}, {13, 14}, 2},
        {"first pair on the tail", 1, 0.0f, {{12, 13}}, {12, 15}, 4},
        {"first two pairs on tail and head", 1, 0.0f, {{12, 13}, {12, 14}, {12, 15}}, {10, 10}, 6},
        {"one free cell in the block", 3, 0.5f, BlockWithout({13, 12}), {13, 12}, 128},
        {"block full: a free cell of the board", 1, 0.0f, Block(), {16, 8}, 1},
        {"block full, another seed and time", 5, 600.0f, Block(), {2, 22}, 1},
        {"board full: the head's cell", 1, 0.0f, WholeBoard(), {24, 24}, 0},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.label);
        SeedGenerator(p.seed);
        now = p.time;
        clockReads = 0;
        Snake = p.snake;

        snake->PlaceFood();

        EXPECT_EQ(Food, p.food) << "(" << int{Food.x} << ", " << int{Food.y} << ")";
        EXPECT_EQ(clockReads, p.clockReads);
    }
}

TEST_F(FoodTest, BoundsFollowTheSurfaceSizeRoundingHalvesToEven) {
    // width -> highest column; 24.5 - 10 rounds to 14, 25.5 - 10 to 16
    const std::pair<int, int> sizes[] = {{245, 14}, {250, 15}, {255, 16}};
    Snake = {{0, 0}};
    SeedGenerator(2024);
    for (auto [width, highest] : sizes) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        snake->Buffer.SetWidth(width);
        snake->Buffer.SetHeight(width);
        std::set<int> columns;
        std::set<int> rows;
        for (int i = 0; i < 2000; ++i) {
            now = static_cast<float>(i);
            snake->PlaceFood();
            columns.insert(Food.x);
            rows.insert(Food.y);
        }
        EXPECT_EQ(*columns.begin(), 10);
        EXPECT_EQ(*columns.rbegin(), highest);
        EXPECT_EQ(columns.size(), static_cast<std::size_t>(highest - 9)) << "every column is used";
        EXPECT_EQ(*rows.begin(), 10);
        EXPECT_EQ(*rows.rbegin(), highest);
    }
}

TEST_F(FoodTest, WithTheClockStandingStillEveryCellOfTheBlockIsEquallyLikely) {
    // Both draws of a placement read the same clock, as they do in play: if the
    // reseed restarted the generator, x would equal y and only the diagonal be used.
    SeedGenerator(12345);
    now = 1234.5f;
    Snake = {{0, 0}};
    std::array<int, 36> counts{};
    const int placements = 36000;
    for (int i = 0; i < placements; ++i) {
        snake->PlaceFood();
        ASSERT_GE(Food.x, 10);
        ASSERT_LE(Food.x, 15);
        ASSERT_GE(Food.y, 10);
        ASSERT_LE(Food.y, 15);
        ++counts[static_cast<std::size_t>((Food.y - 10) * 6 + (Food.x - 10))];
    }
    // Chi-square with 35 degrees of freedom; 66.6 is its 99.9th percentile.
    double chi = 0;
    for (int count : counts) {
        const double expected = placements / 36.0;
        chi += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chi, 66.6);
}

TEST(RandomBetween, ARangeOfOneValueGivesThatValue) {
    SeedGenerator(1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(RandomBetween(7, 7), 7);
    }
}

TEST(RandomBetween, AReseedWithTheSameClockDoesNotRepeatTheDraw) {
    // Both draws of one placement normally see the same clock reading.
    std::set<float> draws;
    for (int i = 0; i < 100; ++i) {
        Randomize(1234.5f);
        draws.insert(Rnd());
    }
    EXPECT_EQ(draws.size(), 100u);
}
