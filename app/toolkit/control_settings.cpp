// The settings labels, lines and menus keep whatever the back end: each setter
// stores its value and leaves the drawing to the back end's ApplyLook or Move.
#include "app/toolkit/toolkit.h"

#include <algorithm>
#include <cstdlib>

namespace toolkit {

// --- Label -------------------------------------------------------------------

Label::Label(Container& parent) : Control(parent) {}

void Label::SetBorder(Border border) {
    border_ = border;
    ApplyLook();
}

void Label::SetAlignment(Align align) {
    align_ = align;
    ApplyLook();
}

void Label::SetFont(const std::string& family, double points, bool bold) {
    fontFamily_ = family;
    fontPoints_ = points;
    fontBold_ = bold;
    ApplyLook();
}

void Label::Made() {
    ApplyLook();
}

// --- Line --------------------------------------------------------------------

Line::Line(Container& parent) : Control(parent) {}

void Line::SetEnds(int x1, int y1, int x2, int y2) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
    Move(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

// --- Menus -------------------------------------------------------------------

Menu::Menu(Form& form, std::string caption) : caption_(std::move(caption)) {
    form.menus_.push_back(this);
}

MenuItem::MenuItem(Menu& menu, std::string caption, std::string shortcut)
    : caption_(std::move(caption)), shortcut_(std::move(shortcut)) {
    menu.items_.push_back(this);
}

} // namespace toolkit
