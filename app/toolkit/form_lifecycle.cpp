// What a form does the same on every back end: keeping its size and icon,
// closing in order (onUnload, children, then the window), and exposing its pictures.
#include "app/toolkit/toolkit.h"

#include <cstddef>
#include <functional>

namespace toolkit {

void Form::SetClientSize(int width, int height) {
    clientWidth_ = width;
    clientHeight_ = height;
}

void Form::SetIcon(const Pixel* pixels, int width, int height) {
    icon_.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    iconWidth_ = width;
    iconHeight_ = height;
}

void Form::Close() {
    if (!loaded_ || closing_) {
        return;
    }
    closing_ = true;
    if (onUnload) {
        onUnload();
    }
    DestroyChildren();
    ReleaseWindow();
    loaded_ = false;
    closing_ = false;
}

void Form::ExposePictures() {
    std::function<void(const std::vector<Control*>&)> expose =
        [&](const std::vector<Control*>& children) {
            for (Control* child : children) {
                if (auto* picture = dynamic_cast<PictureBox*>(child)) {
                    picture->Expose();
                } else if (auto* frame = dynamic_cast<Frame*>(child)) {
                    expose(static_cast<Container*>(frame)->children_);
                }
            }
        };
    expose(children_);
}

} // namespace toolkit
