// The control tree both back ends share: adopting controls, placing and stacking
// them, and making or destroying a container's children in list order.
#include "app/toolkit/toolkit.h"

#include <algorithm>

namespace toolkit {

Control::Control(Container& parent) : parent_(parent) {
    parent_.Adopt(this);
}

void Control::Move(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    ApplyGeometry();
}

void Control::ZOrder() {
    // Siblings are made in list order, so the last one lies in front.
    parent_.Abandon(this);
    parent_.Adopt(this);
    Raise();
}

void Container::Abandon(Control* control) {
    std::erase(children_, control);
}

void Container::CreateChildren(QWidget* parentWidget) {
    for (Control* child : children_) {
        child->Create(parentWidget);
    }
}

void Container::DestroyChildren() {
    for (Control* child : children_) {
        child->Destroy();
    }
}

Frame::Frame(Container& parent) : Control(parent) {}

void Frame::Unmaking() {
    DestroyChildren();
}

} // namespace toolkit
