// The Top Ten window's layout and its Load handler.
#include "scores/frmTopTen.h"

#include "display/sprites.h"
#include "game/modSnake.h"
#include "platform/system/number_text.h"

#include <vector>

frmTopTen::frmTopTen() {
    Form.SetCaption("Top Ten Scores");
    Form.SetClientSize(321, 226);
    Form.SetTitleButtons(toolkit::Form::TitleButtons::CloseOnly);
    Form.SetIcon(sprites::Icon().data(), sprites::IconSize, sprites::IconSize);
    // It may come up in the middle of a game: the arrow keys must still reach the board.
    Form.SetTakesFocusWhenShown(false);

    // Reaches 5 pixels above the client area, so its top edge stays out of sight.
    Frame1.Move(0, -5, 321, 231);

    Line1[0].SetEnds(10, 15, 10, 220);
    Line2.SetEnds(310, 220, 10, 220);
    Line3[0].SetEnds(310, 15, 10, 15);
    Line4.SetEnds(310, 220, 310, 15);
    Line5.SetEnds(10, 40, 310, 40);
    Line1[1].SetEnds(40, 15, 40, 220);
    Line1[2].SetEnds(250, 15, 250, 220);
    for (int n = 1; n <= 8; ++n) {
        Line3[n].SetEnds(310, 40 + 20 * n, 10, 40 + 20 * n);
    }
    // Stacked back to front; the labels then go in front of every line.
    for (toolkit::Line* line :
         {&Line1[0], &Line2, &Line3[0], &Line4, &Line5, &Line1[1], &Line1[2]}) {
        line->ZOrder();
    }
    for (int n = 1; n <= 8; ++n) {
        Line3[n].ZOrder();
    }

    const auto place = [](toolkit::Label& label, int left, int width, int top, int height,
                          double points) {
        label.Move(left, top, width, height);
        label.SetAlignment(toolkit::Label::Align::Centre);
        label.SetBorder(toolkit::Label::Border::None);
        label.SetFont("Courier New", points, true);
    };
    for (int n = 1; n <= 10; ++n) {
        const int top = n == 1 ? 15 : 40 + 20 * (n - 2);
        const int height = n == 1 ? 26 : 21;
        const double rankPoints = n == 1 ? 15.75 : 14.25;
        const double points = n == 1 ? 15.75 : 12;
        place(lblPlayer[n], 10, 31, top, height, rankPoints);
        place(lblPlayerName[n], 40, 211, top, height, points);
        place(lblScore[n], 250, 61, top, height, points);
        lblPlayer[n].SetCaption(PlainForm(n));
    }
    for (auto* column : {&lblPlayer, &lblPlayerName, &lblScore}) {
        for (int n = 1; n <= 10; ++n) {
            (*column)[n].ZOrder();
        }
    }
    // The best entry stands out.
    for (toolkit::Label* label : {&lblPlayer[1], &lblPlayerName[1], &lblScore[1]}) {
        label->SetForeColor(Rgb(255, 0, 0));
    }

    // A screen reader reads the grid as the table it is, row by row.
    std::vector<const toolkit::Label*> cells;
    for (int n = 1; n <= 10; ++n) {
        cells.insert(cells.end(), {&lblPlayer[n], &lblPlayerName[n], &lblScore[n]});
    }
    Frame1.SetAccessibleTable({"Rank", "Name", "Score"}, std::move(cells));

    Form.onLoad = [this] { Form_Load(); };
}

void frmTopTen::Form_Load() {
    modSnake::FillTopTen(*this);
}
