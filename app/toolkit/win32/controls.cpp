// The Win32 side of controls: making, placing and releasing their windows, and how frames, labels
// and lines look.
#include "app/toolkit/win32/native.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace toolkit {

namespace {

constexpr WinDWORD ChildStyle = WS_CHILD | WS_CLIPSIBLINGS;

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        WinHDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &area, EDGE_ETCHED, BF_RECT);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        return win32::LabelColours(reinterpret_cast<WinHDC>(wParam),
                                   reinterpret_cast<HWND>(lParam));
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// A label's font, made for the size it was given and kept while the label lives.
std::unordered_map<const Label*, HFONT> labelFonts;

// Every control with a window, so a change of scaling can place them all again.
std::unordered_map<HWND, Control*> madeControls;

// Points as the window was laid out, at 96 dots per inch, so the text keeps its size
// within the pixel-sized controls on any screen. Replaces the label's last font.
void SetLabelFont(const Label& label, HWND window) {
    const int pixels =
        win32::Scaled(static_cast<int>(std::lround(label.FontPoints() * 96.0 / 72.0)));
    HFONT font =
        CreateFontW(-pixels, 0, 0, 0, label.FontBold() ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH, WideFromUtf8(label.FontFamily()).c_str());
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HFONT& held = labelFonts[&label];
    if (held != nullptr) {
        DeleteObject(held);
    }
    held = font;
}

} // namespace

namespace win32 {

void RegisterControlClasses() {
    RegisterWindowClass(FrameClass, FrameProc);
    RegisterSurfaceClass();
}

void Rescale(HWND window) {
    for (const auto& [child, control] : madeControls) {
        if (!IsChild(window, child)) {
            continue;
        }
        SetWindowPos(child, nullptr, Scaled(control->Left()), Scaled(control->Top()),
                     Scaled(control->Width()), Scaled(control->Height()),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        if (const auto* label = dynamic_cast<const Label*>(control);
            label != nullptr && !label->FontFamily().empty()) {
            SetLabelFont(*label, child);
        }
    }
}

LRESULT LabelColours(WinHDC dc, HWND window) {
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    if (auto* label = reinterpret_cast<const Label*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        SetTextColor(dc, ToColorRef(label->ForeColor()));
    }
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

} // namespace win32

// --- Control and Container ---------------------------------------------------

Control::~Control() {
    if (widget_ != nullptr) {
        madeControls.erase(widget_->hwnd);
    }
    win32::Release(widget_);
    parent_.Abandon(this);
}

void Control::Create(QWidget* parentWidget) {
    widget_ = MakeWidget(parentWidget);
    if (widget_ == nullptr) {
        return;
    }
    madeControls[widget_->hwnd] = this;
    ApplyGeometry();
    Made();
    if (!accessibleName_.empty() && dynamic_cast<Label*>(this) == nullptr) {
        SetWindowTextW(widget_->hwnd, WideFromUtf8(accessibleName_).c_str());
    }
    // Siblings are made in list order, so the last one lies in front.
    SetWindowPos(widget_->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ShowWindow(widget_->hwnd, SW_SHOWNA);
}

void Control::Destroy() {
    Unmaking();
    if (widget_ != nullptr) {
        madeControls.erase(widget_->hwnd);
    }
    win32::Release(widget_);
}

void Control::ApplyGeometry() {
    Placing();
    if (widget_ != nullptr) {
        SetWindowPos(widget_->hwnd, nullptr, win32::Scaled(left_), win32::Scaled(top_),
                     win32::Scaled(width_), win32::Scaled(height_), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Control::Raise() {
    if (widget_ != nullptr) {
        SetWindowPos(widget_->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

// --- Frame -------------------------------------------------------------------

QWidget* Frame::MakeWidget(QWidget* parentWidget) {
    HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, win32::FrameClass, L"",
                                  ChildStyle | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                  win32::Native(parentWidget), nullptr, win32::Instance(), nullptr);
    return new QWidget(window);
}

void Frame::Made() {
    CreateChildren(Widget());
}

// --- Label -------------------------------------------------------------------

void Label::SetCaption(const std::string& text) {
    caption_ = text;
    if (Widget() != nullptr) {
        SetWindowTextW(Widget()->hwnd, WideFromUtf8(caption_).c_str());
    }
}

void Label::SetForeColor(Pixel colour) {
    foreColor_ = colour;
    if (Widget() != nullptr) {
        InvalidateRect(Widget()->hwnd, nullptr, TRUE);
    }
}

QWidget* Label::MakeWidget(QWidget* parentWidget) {
    // No prefix: a player's name is shown as typed, an "&" included.
    HWND window =
        CreateWindowExW(0, L"STATIC", WideFromUtf8(caption_).c_str(),
                        ChildStyle | SS_NOPREFIX | SS_CENTERIMAGE | SS_ENDELLIPSIS, 0, 0, 0, 0,
                        win32::Native(parentWidget), nullptr, win32::Instance(), nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return new QWidget(window);
}

void Label::ApplyLook() {
    if (Widget() == nullptr) {
        return;
    }
    HWND window = Widget()->hwnd;
    LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE) & ~(SS_TYPEMASK | SS_SUNKEN);
    style |= (align_ == Align::Centre ? SS_CENTER : SS_LEFT) | SS_CENTERIMAGE;
    if (border_ == Border::FixedSingle) {
        style |= SS_SUNKEN;
    }
    SetWindowLongPtrW(window, GWL_STYLE, style);
    if (!fontFamily_.empty()) {
        SetLabelFont(*this, window);
    }
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    InvalidateRect(window, nullptr, TRUE);
}

// --- Line --------------------------------------------------------------------

QWidget* Line::MakeWidget(QWidget* parentWidget) {
    // Lines here are all level or upright, so a strip in the frame colour draws them exactly.
    HWND window = CreateWindowExW(0, L"STATIC", L"", ChildStyle | SS_BLACKRECT, 0, 0, 0, 0,
                                  win32::Native(parentWidget), nullptr, win32::Instance(), nullptr);
    return new QWidget(window);
}

} // namespace toolkit
