#include "scores/frmTopTen.h"

#include "game/modSnake.h"

frmTopTen::frmTopTen() {
    Form.SetCaption("Top Ten Scores");
    Form.SetClientSize(321, 226);
    Form.onLoad = [this] { Form_Load(); };
}

void frmTopTen::Form_Load() {
    modSnake::FillTopTen(*this);
}

void modSnake::FillTopTen(frmTopTen& form) {
    form.Form.Load();
}
