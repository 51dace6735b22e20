// What the toolkit's Win32 files share: the interface's opaque widget as a window
// handle, the window classes, pixel scaling for the display's DPI, UTF-8 text as
// UTF-16, and the message pump. Included by app/toolkit/win32/*.cpp only.
#pragma once

#include "app/toolkit/toolkit.h"
#include "platform/system/virtual_keys.h"
#include "platform/system/wide_text_win32.h"
#include "platform/system/windows_api_win32.h"

// The toolkit's interface names its widgets QWidget; on Win32 one is a window handle.
class QWidget {
public:
    explicit QWidget(HWND window) : hwnd(window) {}
    HWND hwnd;
};

namespace toolkit::win32 {

inline constexpr wchar_t FormClass[] = L"CoilrunForm";
inline constexpr wchar_t FrameClass[] = L"CoilrunFrame";
inline constexpr wchar_t SurfaceClass[] = L"CoilrunSurface";
inline constexpr wchar_t TickClass[] = L"CoilrunTick";

HINSTANCE Instance();
// Registers one of the program's window classes, with the arrow cursor.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon = nullptr,
                         HBRUSH background = nullptr);
// Registers the classes once; every window is made after this.
void RegisterClasses();

// Layouts are in pixels at 96 dots per inch; a screen at 150 % or 200 % gets
// them multiplied (the process is per-monitor DPI aware, so nothing blurs them).
int Dpi();
// A window moved to a screen of another scaling is told so (WM_DPICHANGED).
void SetDpi(int dpi);
inline int Scaled(int pixels) {
    return MulDiv(pixels, Dpi(), 96);
}

inline COLORREF ToColorRef(Pixel colour) {
    return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
}

// A window handle for a control made inside `parent`.
inline HWND Native(QWidget* widget) {
    return widget != nullptr ? widget->hwnd : nullptr;
}
// Destroys the window and forgets it.
void Release(QWidget*& widget);

// The program's icon, big and small; null until SetProgramIcon.
HICON ProgramIcon(bool big);
HICON MakeIcon(const Pixel* pixels, int width, int height, int side);

// The form a top-level window belongs to, and its menu accelerators.
Form* FormOf(HWND window);
HACCEL AcceleratorsOf(HWND window);
// The window a message box or prompt belongs to: the active form, else the first
// shown form in the order they were loaded; null when none is shown.
HWND DialogOwner();

// Handles one message as the event loop does: menu keys first, then the window's own.
void Dispatch(MSG& message);

// The frame and surface classes (controls.cpp, picture.cpp).
void RegisterControlClasses();
void RegisterSurfaceClass();

// Places every control inside `window` again, and makes its labels' fonts anew,
// at the scaling Dpi() now gives.
void Rescale(HWND window);

// Label colours: WM_CTLCOLORSTATIC for a form's or a frame's child label.
LRESULT LabelColours(WinHDC dc, HWND label);

} // namespace toolkit::win32
