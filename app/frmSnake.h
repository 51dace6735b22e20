// The main window: the board, the score, the tick timer and the two menus.
// Its members are defined beside the subsystem each one belongs to:
//   app/frmSnake.cpp             the layout, LoadAndShow, Form_Load, Form_Unload,
//                                mnuFileExit_Click, mnuOptionsPause_Click
//   game/new_game.cpp            mnuNewGame_Click
//   game/tick.cpp                Timer1_Timer
//   game/steering.cpp            PlayArea_KeyDown
//   game/food.cpp                PlaceFood
//   game/game_over.cpp           GameOver
//   display/board.cpp            DrawBoard
//   scores/check_top_ten.cpp     CheckTopTen, NoRoomLeft
//   scores/top_ten_command.cpp   mnuOptionsTopTen_Click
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
    void NoRoomLeft();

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
