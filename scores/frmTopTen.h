// The Top Ten window: ten rows of rank, name and score, best at the top. It only
// shows the table; nothing in it reacts to the player.
#pragma once

#include "app/toolkit/toolkit.h"

class frmTopTen {
public:
    frmTopTen();
    frmTopTen(const frmTopTen&) = delete;
    frmTopTen& operator=(const frmTopTen&) = delete;

    // Handlers.
    void Form_Load();

    toolkit::Form Form;
    toolkit::Frame Frame1{Form};
    // The grid. The constructor stacks it as Line1(0), Line2, Line3(0), Line4,
    // Line5, Line1(1), Line1(2), Line3(1 to 8), with the labels in front of all.
    toolkit::ControlArray<toolkit::Line, 0, 2> Line1{Frame1};
    toolkit::Line Line2{Frame1};
    toolkit::ControlArray<toolkit::Line, 0, 8> Line3{Frame1};
    toolkit::Line Line4{Frame1};
    toolkit::Line Line5{Frame1};
    toolkit::ControlArray<toolkit::Label, 1, 10> lblPlayer{Frame1};
    toolkit::ControlArray<toolkit::Label, 1, 10> lblPlayerName{Frame1};
    toolkit::ControlArray<toolkit::Label, 1, 10> lblScore{Frame1};
};
