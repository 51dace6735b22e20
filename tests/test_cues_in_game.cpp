// The Start and GameOver cues played for real inside the main window: the game waits
// for them to end, handles nothing meanwhile, and goes on at once without the files.
#include "platform/sound/winmm.h"

#include "game_fixture.h"
#include "timed_play.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Without the files nothing is waited for.
using timed_play::AtOnceMs;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the game looked like when a cue call returned, and how long the call took.
struct CueCall {
    std::string path;
    UINT flags;
    double ms;
    std::int16_t score;
    std::size_t snakeLength;
    bool timerEnabled;
};

class CuesInGame : public GameTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(InspectSoundDevice().open);
        GameTest::SetUp();
        std::filesystem::create_directory(folder / "Sounds");

        // The real player, watched from outside.
        SetCuePlayer([this](const char* path, UINT flags) {
            const auto start = Clock::now();
            inCue = true;
            const BOOL result = sndPlaySoundA(path, flags);
            inCue = false;
            calls.push_back({path, flags, MsSince(start), modSnake::Score, modSnake::Snake.size(),
                             snake->Timer1.Enabled()});
            return result;
        });
        toolkit::SetDialogSeam({[this](const std::string&, const std::string&, int) {
                                    dialogAfterMs = MsSince(gameOverStart);
                                },
                                {}});
        // Any event handled on the thread shows up here.
        probe.SetInterval(1);
        probe.onTimer = [this] {
            ++events;
            eventsInCue += inCue ? 1 : 0;
        };
        probe.SetEnabled(true);
    }

    void TearDown() override {
        probe.SetEnabled(false);
        GameTest::TearDown();
    }

    void WriteCue(const std::string& name, double seconds) {
        wav::WriteTone(folder / ("Sounds/" + name), seconds);
    }

    // A game well under way, so a reset is plain to see.
    static void OldGame() {
        modSnake::Score = 45;
        modSnake::Alive = true;
        modSnake::Direction = DirDown;
        modSnake::Snake.assign(14, Cell{12, 12});
        modSnake::Food = Cell{20, 20};
    }

    std::vector<CueCall> calls;
    bool inCue = false;
    int events = 0;
    int eventsInCue = 0;
    Clock::time_point gameOverStart;
    double dialogAfterMs = -1;
    toolkit::Timer probe;
};

TEST_F(CuesInGame, NewGameResetsTheGameOnlyAfterTheStartCueHasEnded) {
    WriteCue("Start.wav", 0.3);
    OldGame();
    snake->Timer1.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the probe is due

    snake->mnuNewGame_Click();

    ASSERT_GE(calls.size(), 1u);
    const CueCall& start = calls[0];
    EXPECT_EQ(start.path, folder.Path() + "/Sounds/Start.wav");
    EXPECT_EQ(start.flags, SND_NODEFAULT);
    EXPECT_GE(start.ms, 298);
    // When the sound had ended, the old game was still on.
    EXPECT_EQ(start.score, 45);
    EXPECT_EQ(start.snakeLength, 14u);
    EXPECT_EQ(eventsInCue, 0);
    toolkit::DoEvents();
    EXPECT_GT(events, 0) << "the probe would have seen an event";
    // And then the new one.
    EXPECT_EQ(modSnake::Score, 0);
    EXPECT_EQ(modSnake::Snake.size(), 5u);
    EXPECT_EQ(modSnake::Direction, DirRight);
    EXPECT_TRUE(snake->Timer1.Enabled());
    // The old game's timer was due all along: its tick may run once the board is drawn,
    // and then it moves the new snake.
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].path, folder.Path() + "/Sounds/Move.wav");
        EXPECT_EQ(calls[i].score, 0);
        EXPECT_EQ(calls[i].snakeLength, 5u);
    }
}

TEST_F(CuesInGame, WithoutTheSoundsNewGameStartsAtOnce) {
    std::filesystem::remove(folder / "Sounds");
    OldGame();
    const auto start = Clock::now();
    snake->mnuNewGame_Click();
    EXPECT_LT(MsSince(start), AtOnceMs);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LT(calls[0].ms, AtOnceMs);
    EXPECT_EQ(modSnake::Score, 0);
    EXPECT_EQ(modSnake::Snake.size(), 5u);
}

TEST_F(CuesInGame, TheFinalScoreComesOnlyAfterTheGameOverCue) {
    WriteCue("GameOver.wav", 0.25);
    OldGame();
    modSnake::Score = 0; // enters no table, so the final-score message follows
    snake->Timer1.SetEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    gameOverStart = Clock::now();
    snake->GameOver();

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, folder.Path() + "/Sounds/GameOver.wav");
    EXPECT_EQ(calls[0].flags, SND_NODEFAULT);
    EXPECT_GE(calls[0].ms, 248);
    EXPECT_FALSE(calls[0].timerEnabled);
    EXPECT_EQ(eventsInCue, 0);
    toolkit::DoEvents();
    EXPECT_GT(events, 0) << "the probe would have seen an event";
    EXPECT_GE(dialogAfterMs, calls[0].ms);
}

TEST_F(CuesInGame, WithoutTheFileTheFinalScoreComesAtOnce) {
    OldGame();
    modSnake::Score = 0;
    gameOverStart = Clock::now();
    snake->GameOver();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LT(calls[0].ms, AtOnceMs);
    EXPECT_GE(dialogAfterMs, 0);
    EXPECT_LT(dialogAfterMs, AtOnceMs);
}

} // namespace
