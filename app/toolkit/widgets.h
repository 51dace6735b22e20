// Small helpers shared by the toolkit's Qt side; included by app/toolkit/*.cpp only.
#pragma once

#include "platform/gdi.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

namespace toolkit {

inline QColor ToQColor(Pixel colour) {
    return QColor::fromRgb(colour & 0x00FFFFFFu);
}

// The picture and its enlargements to each of IconSides.
QIcon IconFromPixels(const Pixel* pixels, int width, int height);

// Qt's style for every widget, with the icon of a menu bar's overflow button read
// only when first drawn.
void UseDeferredStyle();

// The window a message box or prompt belongs to: the active one, else the first
// shown form in the order they were loaded; null when no window is shown.
QWidget* DialogOwner();

// Deletes a widget later, so a widget can be destroyed from inside its own event.
inline void Release(QWidget*& widget) {
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace toolkit
