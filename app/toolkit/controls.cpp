// The Qt side of controls: making, placing and releasing their widgets, and how frames, labels and
// lines look.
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

// --- Frame -------------------------------------------------------------------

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

void Label::SetCaption(const std::string& text) {
    caption_ = text;
    if (Widget() != nullptr) {
        static_cast<QLabel*>(Widget())->setText(QString::fromStdString(caption_));
    }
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

QWidget* Line::MakeWidget(QWidget* parentWidget) {
    // Lines here are all level or upright, so a one-pixel strip draws them exactly.
    auto* strip = new QWidget(parentWidget);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::WindowText));
    strip->setPalette(palette);
    return strip;
}

} // namespace toolkit
