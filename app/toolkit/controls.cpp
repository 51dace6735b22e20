// The widget lifecycle every control shares, and frames, labels, lines and menus.
#include "app/toolkit/toolkit.h"
#include "app/toolkit/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace toolkit {

// --- Control and Container ---------------------------------------------------

Control::Control(Container& parent) : parent_(parent) {
    parent_.Adopt(this);
}

Control::~Control() {
    Release(widget_);
    parent_.Abandon(this);
}

void Control::Create(QWidget* parentWidget) {
    widget_ = MakeWidget(parentWidget);
    if (widget_ == nullptr) {
        return;
    }
    ApplyGeometry();
    if (!accessibleName_.empty() || describe_) {
        Describe(widget_, accessibleName_, describe_);
    }
    Made();
    widget_->show();
}

void Control::SetAccessibleText(std::string name, std::function<std::string()> describe) {
    accessibleName_ = std::move(name);
    describe_ = std::move(describe);
    if (widget_ != nullptr) {
        Describe(widget_, accessibleName_, describe_);
    }
}

void Control::Destroy() {
    Unmaking();
    Release(widget_);
}

void Control::ApplyGeometry() {
    Placing();
    if (widget_ != nullptr) {
        widget_->setGeometry(left_, top_, width_, height_);
    }
}

void Control::Raise() {
    if (widget_ != nullptr) {
        widget_->raise();
    }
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

// --- Frame -------------------------------------------------------------------

Frame::Frame(Container& parent) : Control(parent) {}

QWidget* Frame::MakeWidget(QWidget* parentWidget) {
    auto* frame = new QFrame(parentWidget);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    return frame;
}

void Frame::Made() {
    if (!tableHeaders_.empty()) {
        DescribeAsTable(Widget(), tableHeaders_, tableCells_);
    }
    CreateChildren(Widget());
}

void Frame::SetAccessibleTable(std::vector<std::string> headers, std::vector<const Label*> cells) {
    tableHeaders_ = std::move(headers);
    tableCells_ = std::move(cells);
    if (Widget() != nullptr) {
        DescribeAsTable(Widget(), tableHeaders_, tableCells_);
    }
}

void Frame::Unmaking() {
    DestroyChildren();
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

void Label::SetCaption(const std::string& text) {
    caption_ = text;
    if (Widget() != nullptr) {
        static_cast<QLabel*>(Widget())->setText(QString::fromStdString(caption_));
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

QWidget* Label::MakeWidget(QWidget* parentWidget) {
    auto* label = new CaptionWidget(parentWidget);
    // Plain text: a player's name is shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(caption_));
    return label;
}

void Label::Made() {
    ApplyLook();
}

void Label::ApplyLook() {
    auto* label = static_cast<QLabel*>(Widget());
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

void Line::SetEnds(int x1, int y1, int x2, int y2) {
    x1_ = x1;
    y1_ = y1;
    x2_ = x2;
    y2_ = y2;
    Move(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
}

QWidget* Line::MakeWidget(QWidget* parentWidget) {
    // Lines here are all level or upright, so a one-pixel strip draws them exactly.
    auto* strip = new QWidget(parentWidget);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::WindowText));
    strip->setPalette(palette);
    return strip;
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
