// frmSnake::mnuOptionsTopTen_Click: the Top Ten window refilled and shown.
#include "app/frmSnake.h"

#include "game/modSnake.h"
#include "scores/frmTopTen.h"

void frmSnake::mnuOptionsTopTen_Click() {
    modSnake::FillTopTen(topTen_);
    topTen_.Form.Show();
}
