// Picture surfaces: a device context's pixels on screen, and the keys they receive.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"
#include "platform/system/virtual_keys.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

namespace toolkit {

// --- PictureBox --------------------------------------------------------------
namespace {

// Windows virtual-key code of a Qt key; 0 for a key that has none.
std::int16_t VirtualKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<std::int16_t>('A' + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // The keypad's digits have codes of their own.
        const std::int16_t first = modifiers.testFlag(Qt::KeypadModifier) ? VK_NUMPAD0 : '0';
        return static_cast<std::int16_t>(first + (key - Qt::Key_0));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return static_cast<std::int16_t>(VK_F1 + (key - Qt::Key_F1));
    }
    switch (key) {
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_CapsLock:
        return VK_CAPITAL;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Delete:
        return VK_DELETE;
    default:
        return 0;
    }
}

std::int16_t ShiftState(Qt::KeyboardModifiers modifiers) {
    std::int16_t state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= ShiftMask;
    if (modifiers & Qt::ControlModifier)
        state |= CtrlMask;
    if (modifiers & Qt::AltModifier)
        state |= AltMask;
    return state;
}

// Shows a device context's pixels and passes its keys on.
class SurfaceWidget : public QWidget {
public:
    SurfaceWidget(QWidget* parent, PictureBox& box) : QWidget(parent), box_(box) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Only what a write changed is asked for (see DeviceContext::onWrite), so the
    // region is usually a few cells: each of its rectangles is drawn on its own.
    void paintEvent(QPaintEvent* event) override {
        // Read only: writable pixels would count as a change of the whole image.
        const DeviceContext& dc = *box_.hDC();
        const QImage image(reinterpret_cast<const uchar*>(dc.Bits()), dc.Width(), dc.Height(),
                           dc.Width() * static_cast<int>(sizeof(Pixel)), QImage::Format_RGB32);
        QPainter painter(this);
        const QRegion& region = event->region();
        // The image normally covers the whole widget: then each pixel is written once,
        // with no fill underneath it.
        if (!image.rect().contains(region.boundingRect())) {
            painter.fillRect(region.boundingRect(), ToQColor(box_.BackColor()));
        }
        for (const QRect& area : region) {
            painter.drawImage(area.topLeft(), image, area);
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (box_.onKeyDown) {
            box_.onKeyDown(VirtualKey(event->key(), event->modifiers()),
                           ShiftState(event->modifiers()));
        }
        event->accept();
    }

    // Arrows and Tab belong to the game, not to moving the focus.
    bool focusNextPrevChild(bool) override { return false; }

    // The surface shows no sign of the focus: repainting it whole when the window
    // gains or loses the keyboard, as QWidget does, would only send the same picture.
    void focusInEvent(QFocusEvent*) override {}
    void focusOutEvent(QFocusEvent*) override {}

private:
    PictureBox& box_;
};

} // namespace

void PictureBox::SetFocus() {
    if (Widget() != nullptr) {
        Widget()->setFocus(Qt::OtherFocusReason);
    }
}

bool PictureBox::HasFocus() const {
    return Widget() != nullptr && Widget()->hasFocus();
}

QWidget* PictureBox::MakeWidget(QWidget* parentWidget) {
    if (!visible_) {
        return nullptr; // a hidden surface is only its image
    }
    return new SurfaceWidget(parentWidget, *this);
}

void PictureBox::Made() {
    // Only a surface on screen is told of writes: a hidden one is drawn into per sprite.
    dc_.onWrite = [this](int x, int y, int w, int h) { Widget()->update(x, y, w, h); };
}

void PictureBox::Unmaking() {
    dc_.onWrite = nullptr;
}

void PictureBox::Placing() {
    if (dc_.Width() != width_ || dc_.Height() != height_) {
        dc_.Resize(width_, height_, backColor_);
    }
    if (Widget() != nullptr) {
        Widget()->update();
    }
}

void PictureBox::Expose() {
    // Without a persistent image nothing remembers the last frame: the fill asks for
    // the cells it clears. The rest the window shows again from what it last drew,
    // so asking for all of it would only send the same picture twice.
    if (!persistent_) {
        dc_.Fill(backColor_);
    }
}

} // namespace toolkit
