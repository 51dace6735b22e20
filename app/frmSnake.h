// The main window: the board, the score, the tick timer and the two menus.
// Its handlers and routines are defined beside the subsystem each one belongs to:
// start-up, Exit and Pause in app/, New Game, the tick, steering, food and the end
// of a game in game/, the frame in display/, the table check in scores/.
#pragma once

#include "app/toolkit/toolkit.h"

#include <cstdint>

class frmTopTen;

class frmSnake {
public:
    explicit frmSnake(frmTopTen& topTen);
    frmSnake(const frmSnake&) = delete;
    frmSnake& operator=(const frmSnake&) = delete;

    // Runs the start-up, then shows the window centred.
    void LoadAndShow();

    // Handlers.
    void Form_Load();
    void Form_Unload();
    void mnuNewGame_Click();
    void mnuFileExit_Click();
    void mnuOptionsPause_Click();
    void mnuOptionsTopTen_Click();
    void Timer1_Timer();
    void PlayArea_KeyDown(std::int16_t KeyCode, std::int16_t Shift);

    // Routines of the window.
    void DrawBoard();
    void PlaceFood();
    void GameOver();
    void CheckTopTen();

    toolkit::Form Form;
    toolkit::PictureBox PlayArea{Form};
    toolkit::Label lblScore{Form};
    toolkit::PictureBox Buffer{Form};
    toolkit::PictureBox picSnake{Form};
    toolkit::PictureBox picFood{Form};
    toolkit::PictureBox picSnakeHead{Form};
    toolkit::Timer Timer1;

    toolkit::Menu mnuFile{Form, "&File"};
    toolkit::MenuItem mnuNewGame{mnuFile, "&New Game", "F2"};
    toolkit::MenuItem mnuFileExit{mnuFile, "E&xit", "Ctrl+Q"};
    toolkit::Menu mnuOptions{Form, "&Options"};
    toolkit::MenuItem mnuOptionsPause{mnuOptions, "&Pause", "Ctrl+P"};
    toolkit::MenuItem mnuOptionsTopTen{mnuOptions, "&Top Ten"};

private:
    frmTopTen& topTen_;
};
