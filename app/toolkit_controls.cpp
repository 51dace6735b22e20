// The controls that live on a form: frames, labels, lines, picture surfaces,
// menus and the timer.
#include "app/toolkit.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace toolkit {

// --- Control and Container ---------------------------------------------------

Control::Control(Container& parent) : parent_(parent) {
    parent_.Adopt(this);
}

Control::~Control() {
    parent_.Abandon(this);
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

namespace {

QColor ToQColor(Pixel colour) {
    return QColor::fromRgb(colour & 0x00FFFFFFu);
}

// Deletes a widget later, so a widget can be destroyed from inside its own event.
void Release(QWidget*& widget) {
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace

// --- Frame -------------------------------------------------------------------

Frame::Frame(Container& parent) : Control(parent) {}
Frame::~Frame() {
    Release(widget_);
}

Form& Frame::OwnerForm() {
    return parent_.OwnerForm();
}

void Frame::Create(QWidget* parentWidget) {
    auto* frame = new QFrame(parentWidget);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    widget_ = frame;
    ApplyGeometry();
    CreateChildren(frame);
    frame->show();
}

void Frame::Destroy() {
    DestroyChildren();
    Release(widget_);
}

void Frame::ApplyGeometry() {
    if (widget_ != nullptr) {
        widget_->setGeometry(left_, top_, width_, height_);
    }
}

void Frame::Raise() {
    if (widget_ != nullptr) {
        widget_->raise();
    }
}

// --- Label -------------------------------------------------------------------

namespace {

// One line of text kept inside the label: a text too wide ends in "..." instead
// of running over whatever lies beside the label.
class CaptionWidget : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = contentsRect();
        painter.setClipRect(area);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              shown, foregroundRole());
    }
};

} // namespace

Label::Label(Container& parent) : Control(parent) {}
Label::~Label() {
    Release(widget_);
}

void Label::SetCaption(const std::string& text) {
    caption_ = text;
    if (widget_ != nullptr) {
        static_cast<QLabel*>(widget_)->setText(QString::fromStdString(caption_));
    }
}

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

void Label::SetForeColor(Pixel colour) {
    foreColor_ = colour;
    ApplyLook();
}

void Label::Create(QWidget* parentWidget) {
    auto* label = new CaptionWidget(parentWidget);
    // Plain text: a player's name is shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(caption_));
    widget_ = label;
    ApplyGeometry();
    ApplyLook();
    label->show();
}

void Label::Destroy() {
    Release(widget_);
}

void Label::ApplyGeometry() {
    if (widget_ != nullptr) {
        widget_->setGeometry(left_, top_, width_, height_);
    }
}

void Label::Raise() {
    if (widget_ != nullptr) {
        widget_->raise();
    }
}

void Label::ApplyLook() {
    auto* label = static_cast<QLabel*>(widget_);
    if (label == nullptr) {
        return;
    }
    // A borderless label shares its edge pixels with its neighbours; the text
    // keeps off them. A border makes its own margin, so it is set afterwards.
    const int margin = border_ == Border::None ? 1 : 0;
    label->setContentsMargins(margin, margin, margin, margin);
    label->setFrameStyle(border_ == Border::FixedSingle ? (QFrame::Panel | QFrame::Sunken)
                                                        : QFrame::NoFrame);
    label->setLineWidth(1);
    label->setAlignment(align_ == Align::Centre ? (Qt::AlignHCenter | Qt::AlignVCenter)
                                                : (Qt::AlignLeft | Qt::AlignVCenter));
    if (!fontFamily_.empty()) {
        QFont font(QString::fromStdString(fontFamily_));
        // Points as the window was laid out, at 96 dots per inch, so the text
        // keeps its size within the pixel-sized controls on any screen.
        font.setPixelSize(static_cast<int>(std::lround(fontPoints_ * 96.0 / 72.0)));
        font.setBold(fontBold_);
        label->setFont(font);
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ToQColor(foreColor_));
    label->setPalette(palette);
}

// --- Line --------------------------------------------------------------------

Line::Line(Container& parent) : Control(parent) {}
Line::~Line() {
    Release(widget_);
}

void Line::SetEnds(int x1, int y1, int x2, int y2) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
    Move(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

void Line::Create(QWidget* parentWidget) {
    // Lines here are all level or upright, so a one-pixel strip draws them exactly.
    auto* strip = new QWidget(parentWidget);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::WindowText));
    strip->setPalette(palette);
    widget_ = strip;
    ApplyGeometry();
    strip->show();
}

void Line::Destroy() {
    Release(widget_);
}

void Line::ApplyGeometry() {
    if (widget_ != nullptr) {
        widget_->setGeometry(left_, top_, width_, height_);
    }
}

void Line::Raise() {
    if (widget_ != nullptr) {
        widget_->raise();
    }
}

// --- PictureBox --------------------------------------------------------------

namespace {

// Windows virtual-key code of a Qt key; 0 for a key that has none.
std::int16_t VirtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<std::int16_t>(key);
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<std::int16_t>(key);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return static_cast<std::int16_t>(112 + (key - Qt::Key_F1));
    }
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_CapsLock:
        return 20;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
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
    void paintEvent(QPaintEvent* event) override {
        HDC dc = box_.hDC();
        const QImage image(reinterpret_cast<const uchar*>(dc->Bits()), dc->Width(), dc->Height(),
                           dc->Width() * static_cast<int>(sizeof(Pixel)), QImage::Format_RGB32);
        QPainter painter(this);
        const QRect area = event->rect();
        // The image normally covers the whole widget: then the frame is written once,
        // with no fill underneath it.
        if (!image.rect().contains(area)) {
            painter.fillRect(area, ToQColor(box_.BackColor()));
        }
        painter.drawImage(area.topLeft(), image, area);
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (box_.onKeyDown) {
            box_.onKeyDown(VirtualKey(event->key()), ShiftState(event->modifiers()));
        }
        event->accept();
    }

    // Arrows and Tab belong to the game, not to moving the focus.
    bool focusNextPrevChild(bool) override { return false; }

private:
    PictureBox& box_;
};

} // namespace

PictureBox::PictureBox(Container& parent) : Control(parent) {}

PictureBox::~PictureBox() {
    Release(widget_);
}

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
    dc_.Fill(backColor_);
    if (widget_ != nullptr) {
        widget_->update();
    }
}

void PictureBox::SetFocus() {
    if (widget_ != nullptr) {
        widget_->setFocus(Qt::OtherFocusReason);
    }
}

bool PictureBox::HasFocus() const {
    return widget_ != nullptr && widget_->hasFocus();
}

void PictureBox::Create(QWidget* parentWidget) {
    if (!visible_) {
        return; // a hidden surface is only its image
    }
    widget_ = new SurfaceWidget(parentWidget, *this);
    // Only a surface on screen is told of writes: a hidden one is drawn into per sprite.
    dc_.onWrite = [this](int x, int y, int w, int h) { widget_->update(x, y, w, h); };
    ApplyGeometry();
    widget_->show();
}

void PictureBox::Destroy() {
    dc_.onWrite = nullptr;
    Release(widget_);
}

void PictureBox::ApplyGeometry() {
    if (dc_.Width() != width_ || dc_.Height() != height_) {
        dc_.Resize(width_, height_, backColor_);
    }
    if (widget_ != nullptr) {
        widget_->setGeometry(left_, top_, width_, height_);
        widget_->update();
    }
}

void PictureBox::Raise() {
    if (widget_ != nullptr) {
        widget_->raise();
    }
}

void PictureBox::Expose() {
    // Without a persistent image nothing remembers the last frame.
    if (!persistent_) {
        dc_.Fill(backColor_);
    }
    if (widget_ != nullptr) {
        widget_->update();
    }
}

// --- Timer -------------------------------------------------------------------

struct Timer::Impl {
    QTimer timer;
    bool inHook = false;
};

Timer::Timer() : impl_(std::make_unique<Impl>()) {
    impl_->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&impl_->timer, &QTimer::timeout, [this] {
        if (impl_->inHook || !onTimer) {
            return;
        }
        impl_->inHook = true;
        onTimer();
        impl_->inHook = false;
    });
}

Timer::~Timer() = default;

void Timer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) {
        return;
    }
    interval_ = milliseconds;
    if (enabled_) {
        impl_->timer.start(interval_);
    }
}

void Timer::SetEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    if (enabled_) {
        impl_->timer.start(interval_);
    } else {
        impl_->timer.stop();
    }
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
