// A real main window on the offscreen platform, with cue requests and dialogs
// recorded instead of played or shown, and a profile of its own in a temporary
// folder.
#pragma once

#include "app/frmSnake.h"
#include "app/toolkit/toolkit.h"
#include "display/cues.h"
#include "game/modSnake.h"
#include "scores/frmTopTen.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct CueRequest {
    std::string path;
    UINT flags;
};

struct Dialog {
    std::string text;
    std::string title;
    int style;
};

// The empty table the game ships with.
inline void PlaceShippedTable(const std::string& file) {
    std::filesystem::copy_file(COILRUN_SOURCE_DIR "/scores/Coilrun.ini", file,
                               std::filesystem::copy_options::overwrite_existing);
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        modSnake::ResetState();
        toolkit::SetProgramFolder(folder.Path());
        PlaceShippedTable(folder.File("Coilrun.ini"));
        SetCuePlayer([this](const char* path, UINT flags) {
            cues.push_back({path, flags});
            if (onCue) {
                onCue(cues.back());
            }
            return 1;
        });
        toolkit::SetDialogSeam({
            [this](const std::string& text, const std::string& title, int style) {
                dialogs.push_back({text, title, style});
            },
            [this](const std::string& prompt, const std::string& title, const std::string&) {
                dialogs.push_back({prompt, title, -1});
                return typedName;
            },
        });
        topTen = std::make_unique<frmTopTen>();
        snake = std::make_unique<frmSnake>(*topTen);
        // The tests tick by hand; a tick of the real clock falling due on a slow machine
        // would move the snake in the middle of one.
        snake->Timer1.onTimer = [this] {
            if (realTicks) {
                snake->Timer1_Timer();
            }
        };
        snake->Form.Load();
    }

    void TearDown() override {
        snake.reset();
        topTen.reset();
        SetCuePlayer({});
        toolkit::SetDialogSeam({});
        toolkit::SetProgramFolder({});
        modSnake::ResetState();
    }

    // The cue file name of each request, e.g. "Move.wav".
    std::vector<std::string> CueNames() const {
        std::vector<std::string> names;
        for (const CueRequest& cue : cues) {
            names.push_back(std::filesystem::path(cue.path).filename().string());
        }
        return names;
    }

    // Lays the body out from tail to head and sets the heading.
    static void PlaceSnake(std::vector<Cell> body, std::uint8_t direction) {
        modSnake::Snake = std::move(body);
        modSnake::Direction = direction;
        modSnake::Alive = true;
    }

    ScratchFolder folder;
    std::vector<CueRequest> cues;
    std::function<void(const CueRequest&)> onCue;
    std::vector<Dialog> dialogs;
    std::string typedName = "Tester";
    std::unique_ptr<frmTopTen> topTen;
    std::unique_ptr<frmSnake> snake;
    bool realTicks = false; // the real clock's ticks reach the game
};
