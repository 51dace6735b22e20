// The widget style: Qt's own, with a standard icon that no window of ours shows
// made only when something first draws it.
#include "app/toolkit/widgets.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QProxyStyle>

#include <memory>
#include <optional>

namespace toolkit {

namespace {

// Stands for the base style's icon and asks for it at the first use. Reading the
// picture file brings in Qt's image-format plugins, a good part of a start-up.
class DeferredIcon : public QIconEngine {
public:
    DeferredIcon(const QStyle* style, QStyle::StandardPixmap which)
        : style_(style), which_(which) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Real().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Real().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DeferredIcon(style_, which_); }
    QString key() const override { return QStringLiteral("coilrun-deferred"); }

private:
    const QIcon& Real() {
        if (!real_) {
            real_ = style_->standardIcon(which_);
        }
        return *real_;
    }
    const QStyle* style_;
    QStyle::StandardPixmap which_;
    std::optional<QIcon> real_;
};

// Every menu bar asks for the button that shows menus it has no room for; the
// fixed windows here always have the room.
class Style : public QProxyStyle {
public:
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                       const QWidget* widget) const override {
        if (which == SP_ToolBarHorizontalExtensionButton) {
            return QIcon(new DeferredIcon(baseStyle(), which));
        }
        return QProxyStyle::standardIcon(which, option, widget);
    }
};

} // namespace

void UseDeferredStyle() {
    QApplication::setStyle(new Style);
}

} // namespace toolkit
