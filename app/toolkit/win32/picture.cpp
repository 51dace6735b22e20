// Picture surfaces on Win32: a device context's pixels copied into a DIB section
// and painted with BitBlt, and the keys they receive as virtual-key codes.
#include "app/toolkit/win32/native.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace toolkit {

namespace {

// The screen's copy of a surface's pixels: a top-down 32-bit DIB section, whose
// rows are laid out as the device context's (0xAARRGGBB is B, G, R, A in memory).
struct Bitmap {
    WinHDC memory = nullptr;
    HBITMAP dib = nullptr;
    HGDIOBJ previous = nullptr;
    Pixel* bits = nullptr;
    int width = 0;
    int height = 0;
};

std::unordered_map<const PictureBox*, Bitmap> bitmaps;

void Free(Bitmap& bitmap) {
    if (bitmap.memory != nullptr) {
        SelectObject(bitmap.memory, bitmap.previous);
        DeleteDC(bitmap.memory);
        DeleteObject(bitmap.dib);
    }
    bitmap = {};
}

void Allocate(Bitmap& bitmap, int width, int height) {
    Free(bitmap);
    if (width <= 0 || height <= 0) {
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap.dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap.dib == nullptr) {
        return;
    }
    bitmap.memory = CreateCompatibleDC(nullptr);
    bitmap.previous = SelectObject(bitmap.memory, bitmap.dib);
    bitmap.bits = static_cast<Pixel*>(bits);
    bitmap.width = width;
    bitmap.height = height;
}

// Copies a rectangle of the device context into the DIB and asks for it to be painted.
void Send(HWND window, Bitmap& bitmap, const DeviceContext& dc, int x, int y, int w, int h) {
    if (bitmap.bits == nullptr) {
        return;
    }
    const int right = std::min({x + w, dc.Width(), bitmap.width});
    const int bottom = std::min({y + h, dc.Height(), bitmap.height});
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (right <= x || bottom <= y) {
        return;
    }
    GdiFlush(); // GDI may still be reading the DIB for an earlier paint
    for (int row = y; row < bottom; ++row) {
        std::memcpy(bitmap.bits + static_cast<std::size_t>(row) * bitmap.width + x, dc.Row(row) + x,
                    static_cast<std::size_t>(right - x) * sizeof(Pixel));
    }
    RECT area{win32::Scaled(x), win32::Scaled(y), win32::Scaled(right), win32::Scaled(bottom)};
    InvalidateRect(window, &area, FALSE);
}

std::int16_t ShiftState() {
    std::int16_t state = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        state |= ShiftMask;
    if (GetKeyState(VK_CONTROL) < 0)
        state |= CtrlMask;
    if (GetKeyState(VK_MENU) < 0)
        state |= AltMask;
    return state;
}

LRESULT CALLBACK SurfaceProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<PictureBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        WinHDC dc = BeginPaint(window, &paint);
        const RECT& area = paint.rcPaint;
        auto found = box != nullptr ? bitmaps.find(box) : bitmaps.end();
        if (found == bitmaps.end() || found->second.memory == nullptr) {
            HBRUSH back =
                CreateSolidBrush(win32::ToColorRef(box != nullptr ? box->BackColor() : Black));
            FillRect(dc, &area, back);
            DeleteObject(back);
        } else if (win32::Dpi() == 96) {
            BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   found->second.memory, area.left, area.top, SRCCOPY);
        } else {
            // Whole pixels of the board at 150 % and 200 %: nearest neighbour, no blur.
            const Bitmap& bitmap = found->second;
            SetStretchBltMode(dc, COLORONCOLOR);
            StretchBlt(dc, 0, 0, win32::Scaled(bitmap.width), win32::Scaled(bitmap.height),
                       bitmap.memory, 0, 0, bitmap.width, bitmap.height, SRCCOPY);
        }
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1; // every pixel is painted
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (box != nullptr && box->onKeyDown) {
            box->onKeyDown(static_cast<std::int16_t>(wParam), ShiftState());
        }
        if (message == WM_KEYDOWN) {
            return 0;
        }
        break; // Alt and F10 still reach the menu bar
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_LBUTTONDOWN:
        SetFocus(window);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

namespace win32 {

void RegisterSurfaceClass() {
    RegisterWindowClass(SurfaceClass, SurfaceProc);
}

} // namespace win32

void PictureBox::SetFocus() {
    if (Widget() != nullptr) {
        ::SetFocus(Widget()->hwnd);
    }
}

bool PictureBox::HasFocus() const {
    return Widget() != nullptr && GetFocus() == Widget()->hwnd;
}

QWidget* PictureBox::MakeWidget(QWidget* parentWidget) {
    if (!visible_) {
        return nullptr; // a hidden surface is only its image
    }
    HWND window =
        CreateWindowExW(0, win32::SurfaceClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                        win32::Native(parentWidget), nullptr, win32::Instance(), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return new QWidget(window);
}

void PictureBox::Made() {
    Bitmap& bitmap = bitmaps[this];
    Allocate(bitmap, dc_.Width(), dc_.Height());
    Send(Widget()->hwnd, bitmap, dc_, 0, 0, dc_.Width(), dc_.Height());
    // Only a surface on screen is told of writes: a hidden one is drawn into per sprite.
    dc_.onWrite = [this](int x, int y, int w, int h) {
        Send(Widget()->hwnd, bitmaps[this], dc_, x, y, w, h);
    };
}

void PictureBox::Unmaking() {
    dc_.onWrite = nullptr;
    if (auto found = bitmaps.find(this); found != bitmaps.end()) {
        Free(found->second);
        bitmaps.erase(found);
    }
}

void PictureBox::Placing() {
    if (dc_.Width() != width_ || dc_.Height() != height_) {
        dc_.Resize(width_, height_, backColor_);
    }
    if (Widget() != nullptr) {
        Bitmap& bitmap = bitmaps[this];
        if (bitmap.width != dc_.Width() || bitmap.height != dc_.Height()) {
            Allocate(bitmap, dc_.Width(), dc_.Height());
        }
        Send(Widget()->hwnd, bitmap, dc_, 0, 0, dc_.Width(), dc_.Height());
    }
}

void PictureBox::Expose() {
    // Without a persistent image nothing remembers the last frame.
    if (!persistent_) {
        dc_.Fill(backColor_);
    }
    if (Widget() != nullptr) {
        Send(Widget()->hwnd, bitmaps[this], dc_, 0, 0, dc_.Width(), dc_.Height());
    }
}

} // namespace toolkit
