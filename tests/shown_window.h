// The top-level Qt window a test looks for by its caption.
#pragma once

#include <QApplication>
#include <QWidget>

// The shown window with this caption, or null.
inline QWidget* ShownWindow(const char* title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == title && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}
