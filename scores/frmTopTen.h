// The Top Ten window: ten rows of rank, name and score, best at the top. It only
// shows the table; nothing in it reacts to the player.
#pragma once

#include "app/toolkit.h"

#include <array>

class frmTopTen {
public:
    frmTopTen();
    frmTopTen(const frmTopTen&) = delete;
    frmTopTen& operator=(const frmTopTen&) = delete;

    void Form_Load();

    toolkit::Form Form;
    toolkit::Frame Frame1{Form};
    // Back to front, as they are drawn; the labels lie in front of every line.
    std::array<toolkit::Line, 3> Line1{toolkit::Line{Frame1}, toolkit::Line{Frame1},
                                       toolkit::Line{Frame1}};
    toolkit::Line Line2{Frame1};
    std::array<toolkit::Line, 9> Line3{
        toolkit::Line{Frame1}, toolkit::Line{Frame1}, toolkit::Line{Frame1},
        toolkit::Line{Frame1}, toolkit::Line{Frame1}, toolkit::Line{Frame1},
        toolkit::Line{Frame1}, toolkit::Line{Frame1}, toolkit::Line{Frame1}};
    toolkit::Line Line4{Frame1};
    toolkit::Line Line5{Frame1};
    // Indexed 1 to 10; element 0 is unused.
    std::array<toolkit::Label*, 11> lblPlayer{};
    std::array<toolkit::Label*, 11> lblPlayerName{};
    std::array<toolkit::Label*, 11> lblScore{};
};
