// The main window's layout, start-up, Exit, Pause and closing.
#include "app/frmSnake.h"

#include "display/sprites.h"
#include "game/modSnake.h"
#include "scores/frmTopTen.h"

#include <string>

// Lays out the main window with its timer stopped and hooks its events to the member handlers, so
// no tick comes until a handler enables Timer1. LoadAndShow then loads, shows and focuses the
// window, in that order. The handlers share the game's state through modSnake. Being paused is not
// stored anywhere: it means Timer1 is off while a snake exists and is alive. Closing the window
// and choosing Exit end in the same routine.
frmSnake::frmSnake(frmTopTen& topTen) : topTen_(topTen) {
    Form.SetCaption("Coilrun by Quonbry");
    Form.SetClientSize(250, 276);
    Form.SetTitleButtons(toolkit::Form::TitleButtons::MinimizeAndClose);
    Form.SetIcon(sprites::Icon().data(), sprites::IconSize, sprites::IconSize);

    PlayArea.Move(0, 0, 250, 250);
    PlayArea.SetBackColor(Black);
    PlayArea.SetPersistentImage(false);

    lblScore.Move(5, 255, 66, 16);
    lblScore.SetCaption("Score: 0");
    lblScore.SetBorder(toolkit::Label::Border::FixedSingle);
    // Small enough that the longest score a board allows still fits the label.
    lblScore.SetFont("Liberation Sans", 8, false);

    // A screen reader learns what the picture alone shows: the score and the game's state.
    PlayArea.SetAccessibleText("Board", [this] {
        // The order of the tests matters: a stopped timer means "paused" only once a snake exists
        // and is alive. A live game stopped at 12 reads "Score 12, paused".
        const char* state = modSnake::Snake.empty() ? "no game yet"
                            : !modSnake::Alive      ? "game over"
                            : Timer1.Enabled()      ? "running"
                                                    : "paused";
        return "Score " + std::to_string(modSnake::Score) + ", " + state;
    });

    Buffer.SetVisible(false);
    Buffer.SetPersistentImage(true);
    // A provisional size: Form_Load enlarges the buffer to the board's own.
    Buffer.Move(60, 350, 25, 25);

    for (auto [box, sprite, left, top] : {std::tuple{&picSnake, sprites::Body(), 30, 350},
                                          std::tuple{&picFood, sprites::Food(), 45, 350},
                                          std::tuple{&picSnakeHead, sprites::Head(), 30, 365}}) {
        box->SetVisible(false);
        box->SetPersistentImage(true);
        box->Move(left, top, sprites::SpriteSize, sprites::SpriteSize);
        box->SetPicture(sprite.data(), sprites::SpriteSize, sprites::SpriteSize);
    }

    Timer1.SetInterval(150);
    Timer1.SetEnabled(false);

    Form.onLoad = [this] { Form_Load(); };
    Form.onUnload = [this] { Form_Unload(); };
    mnuNewGame.onClick = [this] { mnuNewGame_Click(); };
    mnuFileExit.onClick = [this] { mnuFileExit_Click(); };
    mnuOptionsPause.onClick = [this] { mnuOptionsPause_Click(); };
    mnuOptionsTopTen.onClick = [this] { mnuOptionsTopTen_Click(); };
    Timer1.onTimer = [this] { Timer1_Timer(); };
    PlayArea.onKeyDown = [this](std::int16_t key, std::int16_t shift) {
        PlayArea_KeyDown(key, shift);
    };
}

void frmSnake::LoadAndShow() {
    Form.Load();
    Form.Show();
    // Key presses are handled by PlayArea and not by the form, so the board must have the focus
    // for them to reach PlayArea_KeyDown.
    PlayArea.SetFocus();
}

void frmSnake::Form_Load() {
    modSnake::IniPath = toolkit::ProgramFolder() + "/Coilrun.ini";
    modSnake::KeyReady = true;
    modSnake::MadeTopTen = false;
    Buffer.SetWidth(static_cast<int>(PlayArea.ScaleWidth()));
    Buffer.SetHeight(static_cast<int>(PlayArea.ScaleHeight()));
    modSnake::LoadTopTen();
    topTen_.Form.Load();
}

void frmSnake::Form_Unload() {
    mnuFileExit_Click();
}

void frmSnake::mnuFileExit_Click() {
    topTen_.Form.Close();
    Form.Close();
    // Needed besides closing both windows, because the application is told not to quit when its
    // last window closes.
    toolkit::EndProgram();
}

void frmSnake::mnuOptionsPause_Click() {
    // One command both pauses and resumes. Pausing clears the board; resuming draws nothing here
    // and only restarts the timer.
    if (Timer1.Enabled()) {
        PlayArea.Cls();
        Timer1.SetEnabled(false);
        return;
    }
    // Only a game still being played can be resumed; otherwise there is nothing to run.
    if (modSnake::Snake.empty() || !modSnake::Alive) {
        return;
    }
    Timer1.SetEnabled(true);
}
