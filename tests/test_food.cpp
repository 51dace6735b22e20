// Food placement with the clock and the generator fixed, and the spread of its draws.
#include "game_fixture.h"

#include "platform/clock_random.h"

#include <array>
#include <set>

using namespace modSnake;

using FoodTest = GameTest;

TEST_F(FoodTest, BoundsFollowTheSurfaceSizeRoundingHalvesToEven) {
    // width -> highest column; 24.5 - 10 rounds to 14, 25.5 - 10 to 16
    const std::pair<int, int> sizes[] = {{245, 14}, {250, 15}, {255, 16}};
    Snake = {{0, 0}};
    for (auto [width, highest] : sizes) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        snake->Buffer.SetWidth(width);
        snake->Buffer.SetHeight(width);
        std::set<int> columns;
        std::set<int> rows;
        for (int i = 0; i < 2000; ++i) {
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

TEST_F(FoodTest, NeverLandsOnTheSnakeAndFindsTheLastFreeCell) {
    // Cover the whole block but (13, 12): tail, middle and head all lie in it.
    std::vector<Cell> body;
    for (std::uint8_t y = 10; y <= 15; ++y) {
        for (std::uint8_t x = 10; x <= 15; ++x) {
            if (!(x == 13 && y == 12)) {
                body.push_back({x, y});
            }
        }
    }
    Snake = body;
    for (int i = 0; i < 20; ++i) {
        snake->PlaceFood();
        EXPECT_EQ(Food, (Cell{13, 12}));
    }
}

TEST_F(FoodTest, AFullBlockStillGivesAFreeCellElsewhere) {
    std::vector<Cell> body;
    for (std::uint8_t y = 10; y <= 15; ++y) {
        for (std::uint8_t x = 10; x <= 15; ++x) {
            body.push_back({x, y});
        }
    }
    Snake = body;
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < 50; ++i) {
        snake->PlaceFood();
        EXPECT_EQ(std::find(Snake.begin(), Snake.end(), Food), Snake.end());
        EXPECT_LE(Food.x, 24);
        EXPECT_LE(Food.y, 24);
        seen.insert({Food.x, Food.y});
    }
    EXPECT_GT(seen.size(), 1u) << "the fallback still chooses at random";
}

TEST_F(FoodTest, AFullBoardReturns) {
    std::vector<Cell> body;
    for (std::uint8_t y = 0; y < 25; ++y) {
        for (std::uint8_t x = 0; x < 25; ++x) {
            body.push_back({x, y});
        }
    }
    Snake = body;
    snake->PlaceFood();
    EXPECT_EQ(Food, Snake.back());
}

TEST(RandomBetween, SpreadsEvenlyOverItsRange) {
    SeedGenerator(12345);
    std::array<int, 6> counts{};
    const int draws = 60000;
    for (int i = 0; i < draws; ++i) {
        const std::int32_t value = RandomBetween(10, 15);
        ASSERT_GE(value, 10);
        ASSERT_LE(value, 15);
        ++counts[static_cast<std::size_t>(value - 10)];
    }
    // Chi-square with 5 degrees of freedom; 20.5 is beyond the 99.9th percentile.
    double chi = 0;
    for (int count : counts) {
        const double expected = draws / 6.0;
        chi += (count - expected) * (count - expected) / expected;
    }
    EXPECT_LT(chi, 20.5);
    EXPECT_EQ(RandomBetween(7, 7), 7);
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

TEST_F(FoodTest, FoodIsNotStuckOnTheDiagonal) {
    Snake = {{0, 0}};
    int offDiagonal = 0;
    for (int i = 0; i < 200; ++i) {
        snake->PlaceFood();
        offDiagonal += Food.x != Food.y;
    }
    EXPECT_GT(offDiagonal, 100);
}
