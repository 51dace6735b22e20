// What a picture box keeps whatever the back end: its image, its size and clearing it.
#include "app/toolkit/toolkit.h"

#include <algorithm>
#include <cstddef>

namespace toolkit {

PictureBox::PictureBox(Container& parent) : Control(parent) {}

void PictureBox::SetPicture(const Pixel* pixels, int width, int height) {
    width_ = width;
    height_ = height;
    dc_.Resize(width, height, backColor_);
    std::copy(pixels, pixels + static_cast<std::size_t>(width) * height, dc_.Bits());
    ApplyGeometry();
}

void PictureBox::SetWidth(int width) {
    width_ = width;
    ApplyGeometry();
}

void PictureBox::SetHeight(int height) {
    height_ = height;
    ApplyGeometry();
}

void PictureBox::Cls() {
    dc_.Fill(backColor_); // a surface on screen hears of the cells that change
}

} // namespace toolkit
