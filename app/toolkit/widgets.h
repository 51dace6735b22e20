// Small helpers shared by the toolkit's Qt side; included by app/toolkit/*.cpp only.
#pragma once

#include "platform/gdi/gdi.h"

#include <QColor>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace toolkit {

inline QColor ToQColor(Pixel colour) {
    return QColor::fromRgb(colour & 0x00FFFFFFu);
}

// The picture and its enlargements to each of IconSides.
QIcon IconFromPixels(const Pixel* pixels, int width, int height);

// Qt's style for every widget, with the icon of a menu bar's overflow button read
// only when first drawn.
void UseDeferredStyle();

// Reads the font configuration on a thread of its own, and Qt's list of fonts once
// ApplicationMade() says the application object stands; FinishReadingFonts() (in
// toolkit.h) waits for both, before the first window is measured. Whatever Qt needs
// earlier it reads itself, with the same result.
void StartReadingFonts();
void ApplicationMade();

// Puts the environment variable, if set, last in the environment with its value.
void MoveVariableLast(const char* name);

// The window a message box or prompt belongs to: the active one, else the first
// shown form in the order they were loaded; null when no window is shown.
QWidget* DialogOwner();

// Centres a top-level window, frame included, on the primary screen's work area,
// or over `owner`'s frame when given, and keeps it inside the work area; once the
// window is on screen and its real frame is known, places it again if need be.
void PlaceCentred(QWidget* window, QWidget* owner);

// Gives the widget its accessible name and, when `describe` is set, a description
// read from it whenever assistive technology asks.
void Describe(QWidget* widget, const std::string& name, std::function<std::string()> describe);

// Shows assistive technology the frame as one table with these column headers,
// the labels row by row as its cells, and makes it focusable.
class Label;
void DescribeAsTable(QWidget* frame, std::vector<std::string> headers,
                     std::vector<const Label*> cells);

// On Wayland, waits (half a second at most) until the compositor's last frame for
// the shown top-level window has been handled; call it before hiding the window.
void AwaitOwedFrame(QWidget* window);

// Deletes a widget later, so a widget can be destroyed from inside its own event.
inline void Release(QWidget*& widget) {
    if (widget != nullptr) {
        widget->hide();
        widget->deleteLater();
        widget = nullptr;
    }
}

} // namespace toolkit
