// Small helpers shared by the toolkit's Qt side; included by app/toolkit/*.cpp only.
#pragma once

#include "platform/gdi.h"

#include <QColor>
#include <QWidget>

namespace toolkit {

inline QColor ToQColor(Pixel colour) {
    return QColor::fromRgb(colour & 0x00FFFFFFu);
}

// Deletes a widget later, so a widget can be destroyed from inside its own event.
inline void Release(QWidget*& widget) {
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace toolkit
