// Top-level windows on Win32: creation, the menu bar and its keys, showing,
// centring, and taking the window down on close.
#include "app/toolkit/win32/native.h"

#include <algorithm>
#include <vector>

namespace toolkit {

namespace {

// What a form's window knows of it, reached from the window through GWLP_USERDATA.
struct FormState {
    Form* form = nullptr;
    HWND window = nullptr;
    HMENU menu = nullptr;
    HACCEL keys = nullptr;
    HICON icons[2] = {nullptr, nullptr};
    HWND focus = nullptr; // the control that had the keys when the form was left
    bool minimised = false;
    std::function<void()> expose;
    std::vector<MenuItem*> commands; // a menu item's command is its index + FirstCommand
};

// Commands count up from here: the first item of the first menu is 100 and maps to commands[0],
// the next is 101. Load and FormProc must agree on this offset.
constexpr UINT FirstCommand = 100;

// Loaded windows in the order they were loaded.
std::vector<FormState*> loadedForms;

// Null until WM_NCCREATE has stored the pointer, and again once ReleaseWindow has cleared it. It
// is meant for form windows alone, since picture surfaces keep another type of pointer in the same
// slot.
FormState* StateOf(HWND window) {
    return reinterpret_cast<FormState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// "F2", "Ctrl+Q": the key and its modifiers as an accelerator.
bool ParseShortcut(const std::string& text, ACCEL& accel) {
    accel.fVirt = FVIRTKEY;
    std::string rest = text;
    // Each prefix is tried once, in this order. "Ctrl+Shift+S" is stripped down to "S", while
    // "Shift+Ctrl+S" leaves "Ctrl+S", which matches no key below and yields false.
    for (auto [prefix, flag] :
         {std::pair{"Ctrl+", FCONTROL}, std::pair{"Shift+", FSHIFT}, std::pair{"Alt+", FALT}}) {
        if (rest.starts_with(prefix)) {
            accel.fVirt |= flag;
            rest.erase(0, std::string_view(prefix).size());
        }
    }
    // Capital letters and digits have virtual-key codes equal to their ASCII codes, so the
    // character can be stored as it is. A small letter must not pass: 'a' is 0x61, the code of a
    // numeric keypad key.
    if (rest.size() == 1 &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= '0' && rest[0] <= '9'))) {
        accel.key = static_cast<WORD>(rest[0]);
        return true;
    }
    if (rest.size() >= 2 && rest[0] == 'F') {
        // "F2" gives 2 and so VK_F1 + 1. Text that is no number gives 0 and is turned down by the
        // range check, as is "F25".
        const int n = std::atoi(rest.c_str() + 1);
        if (n >= 1 && n <= 24) {
            accel.key = static_cast<WORD>(VK_F1 + n - 1);
            return true;
        }
    }
    return false;
}

SIZE OuterSize(HWND window, int clientWidth, int clientHeight);

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state travels as the last argument of CreateWindowExW. Storing the handle here means
    // state->window is valid for messages that arrive before CreateWindowExW returns.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* state = static_cast<FormState*>(create->lpCreateParams);
        state->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
    }
    FormState* state = StateOf(window);
    // Windows sends some messages before WM_NCCREATE, and more while ReleaseWindow destroys the
    // window. They get the default handling.
    if (state == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_COMMAND:
        // lParam is zero for menu items and accelerators, while a control's notification carries
        // its handle there. With three items, commands 100 to 102 are accepted.
        if (lParam == 0 && LOWORD(wParam) >= FirstCommand &&
            LOWORD(wParam) < FirstCommand + state->commands.size()) {
            MenuItem* item = state->commands[LOWORD(wParam) - FirstCommand];
            if (item->onClick) {
                item->onClick();
            }
            return 0;
        }
        break;
    case WM_CLOSE:
        // Returning 0 keeps DefWindowProcW from destroying the window itself, which would leave
        // the state holding a dead handle.
        state->form->Close();
        return 0;
    case WM_CTLCOLORSTATIC:
        return win32::LabelColours(reinterpret_cast<WinHDC>(wParam),
                                   reinterpret_cast<HWND>(lParam));
    case WM_ACTIVATE:
        // The keys go back to the control that had them when the form was left.
        if (LOWORD(wParam) == WA_INACTIVE) {
            // Only a control inside this form is remembered. If the focus is elsewhere, the
            // earlier choice stands.
            if (HWND focus = GetFocus(); focus != nullptr && IsChild(window, focus)) {
                state->focus = focus;
            }
        } else if (state->focus != nullptr && IsWindow(state->focus)) {
            SetFocus(state->focus);
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // Per-monitor aware, so moved to a screen of another scaling: the window takes
        // the rectangle offered for it, and every control is placed and drawn again
        // at the new scaling, the board in whole pixels.
        win32::SetDpi(HIWORD(wParam));
        win32::Rescale(window);
        const auto* offered = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, offered->left, offered->top, offered->right - offered->left,
                     offered->bottom - offered->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Where the frame does not scale with the screen (Wine's), the rectangle
        // offered leaves the client area another size than the layout's.
        const SIZE outer =
            OuterSize(window, state->form->ClientWidth(), state->form->ClientHeight());
        SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RedrawWindow(window, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        return 0;
    }
    case WM_SHOWWINDOW:
        // wParam is nonzero when the window is about to be shown. The pictures are refreshed
        // before it appears; expose is empty until Load has made the children.
        if (wParam != 0 && state->expose) {
            state->expose();
        }
        break;
    case WM_SIZE:
        // The compositor keeps a covered window's pixels; a minimised one must be drawn again.
        if (wParam == SIZE_MINIMIZED) {
            // The flag limits the refresh to the first size change after a minimise, so ordinary
            // resizing does not trigger it.
            state->minimised = true;
        } else if (state->minimised) {
            state->minimised = false;
            if (state->expose) {
                state->expose();
            }
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The outer size that gives the client area its size under this menu bar, which
// may wrap onto more lines than one.
SIZE OuterSize(HWND window, int clientWidth, int clientHeight) {
    const WinDWORD style = static_cast<WinDWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    RECT want{0, 0, win32::Scaled(clientWidth), win32::Scaled(clientHeight)};
    // The calculation allows for a single menu line. Its left and top come out negative, hence the
    // subtractions below.
    AdjustWindowRectExForDpi(&want, style, GetMenu(window) != nullptr, 0,
                             static_cast<UINT>(win32::Dpi()));
    SIZE outer{want.right - want.left, want.bottom - want.top};
    SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(window, &client);
    // Adds what the wrapped menu lines took. If the client area should be 400 high and measures
    // 380, the outer height grows by 20.
    outer.cy += win32::Scaled(clientHeight) - (client.bottom - client.top);
    return outer;
}

// Puts the window, border included, in the middle of the primary screen's work area.
void Centre(HWND window, SIZE outer) {
    MONITORINFO monitor{};
    // GetMonitorInfoW fails unless the size is filled in beforehand.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    // The area's own origin is added because a taskbar at the left or top shifts it. In an area of
    // 1920 by 1040 at 0,0, a window of 640 by 480 lands at 640,280.
    SetWindowPos(window, nullptr, area.left + (area.right - area.left - outer.cx) / 2,
                 area.top + (area.bottom - area.top - outer.cy) / 2, outer.cx, outer.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

namespace win32 {

void RegisterClasses() {
    // The static's initialiser runs on the first call only, so calling this again is harmless.
    static const bool registered = [] {
        RegisterWindowClass(FormClass, FormProc, LoadIconW(Instance(), MAKEINTRESOURCEW(1)),
                            reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
        RegisterControlClasses();
        return true;
    }();
    (void)registered;
}

// Searches the list instead of reading GWLP_USERDATA, so it can be asked about a window of another
// class, for which it returns null.
Form* FormOf(HWND window) {
    for (FormState* state : loadedForms) {
        if (state->window == window) {
            return state->form;
        }
    }
    return nullptr;
}

// Null means either that the window is no loaded form or that its form has no usable shortcuts.
HACCEL AcceleratorsOf(HWND window) {
    for (FormState* state : loadedForms) {
        if (state->window == window) {
            return state->keys;
        }
    }
    return nullptr;
}

HWND DialogOwner() {
    HWND active = GetActiveWindow();
    for (FormState* state : loadedForms) {
        if (state->window == active && IsWindowVisible(active)) {
            return active;
        }
    }
    for (FormState* state : loadedForms) {
        if (IsWindowVisible(state->window)) {
            return state->window;
        }
    }
    return nullptr;
}

} // namespace win32

// The window and loadedForms both hold the address of state, so it must not move while the window
// exists. Living on the heap behind impl_ ensures that.
struct Form::Impl {
    FormState state;
    std::unique_ptr<QWidget> client;
    // False until the first Show after a Load has centred the window; later calls leave it where
    // the user put it.
    bool placed = false;
};

Form::Form() : impl_(std::make_unique<Impl>()) {
    impl_->state.form = this;
}

// The form leaves the list before anything is destroyed, so lookups no longer find it. impl_
// outlives this body, so messages sent during DestroyWindow still reach a live state.
Form::~Form() {
    if (impl_->state.window != nullptr) {
        std::erase(loadedForms, &impl_->state);
        DestroyChildren();
        DestroyWindow(impl_->state.window);
    }
}

void Form::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (impl_->state.window != nullptr) {
        SetWindowTextW(impl_->state.window, WideFromUtf8(caption_).c_str());
    }
}

// Builds the window hidden, with its menu and controls, and does nothing if already loaded. Sizing
// and placing are left to Show.
void Form::Load() {
    if (loaded_) {
        return;
    }
    FormState& state = impl_->state;
    // A form can be loaded again after ReleaseWindow, and old entries would shift the numbering of
    // the new menu.
    state.commands.clear();
    HMENU bar = nullptr;
    std::vector<ACCEL> keys;
    if (!menus_.empty()) {
        bar = CreateMenu();
        for (Menu* menu : menus_) {
            HMENU popup = CreatePopupMenu();
            for (MenuItem* item : menu->Items()) {
                const auto command = static_cast<WORD>(FirstCommand + state.commands.size());
                state.commands.push_back(item);
                std::string text = item->Caption();
                ACCEL accel{};
                // A shortcut that cannot be parsed gets neither an accelerator nor a mention in
                // the menu text. The tab sets the key in the menu's right-hand column.
                if (!item->Shortcut().empty() && ParseShortcut(item->Shortcut(), accel)) {
                    accel.cmd = command;
                    keys.push_back(accel);
                    text += "\t" + item->Shortcut();
                }
                AppendMenuW(popup, MF_STRING, command, WideFromUtf8(text).c_str());
            }
            AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup),
                        WideFromUtf8(menu->Caption()).c_str());
        }
    }
    state.menu = bar;
    state.keys = keys.empty() ? nullptr
                              : CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
    WinDWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (buttons_ == TitleButtons::MinimizeAndClose) {
        style |= WS_MINIMIZEBOX;
    }
    // The size of 100 by 100 is provisional until Show. FormProc fills in state.window during this
    // call.
    HWND window =
        CreateWindowExW(0, win32::FormClass, WideFromUtf8(caption_).c_str(), style, CW_USEDEFAULT,
                        CW_USEDEFAULT, 100, 100, nullptr, bar, win32::Instance(), &state);
    loadedForms.push_back(&state);
    if (!icon_.empty()) {
        // Icons made here belong to this form and are destroyed in ReleaseWindow. The program's
        // icons, used as the fallback below, are shared and must not be destroyed with it.
        state.icons[0] = win32::MakeIcon(icon_.data(), iconWidth_, iconHeight_,
                                         GetSystemMetricsForDpi(SM_CXICON, win32::Dpi()));
        state.icons[1] = win32::MakeIcon(icon_.data(), iconWidth_, iconHeight_,
                                         GetSystemMetricsForDpi(SM_CXSMICON, win32::Dpi()));
    }
    HICON big = state.icons[0] != nullptr ? state.icons[0] : win32::ProgramIcon(true);
    HICON little = state.icons[1] != nullptr ? state.icons[1] : win32::ProgramIcon(false);
    if (big != nullptr) {
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(little));
    }
    impl_->client = std::make_unique<QWidget>(window);
    CreateChildren(impl_->client.get());
    // Set only after the children exist, since it draws their pictures. It captures this form, so
    // ReleaseWindow clears it.
    state.expose = [this] { ExposePictures(); };
    impl_->placed = false;
    // Set before onLoad runs, so that a handler calling Show does not load the form a second time.
    loaded_ = true;
    if (onLoad) {
        onLoad();
    }
}

void Form::Show() {
    Load();
    HWND window = impl_->state.window;
    if (window == nullptr) {
        return; // onLoad closed it again
    }
    if (!impl_->placed) {
        Centre(window, OuterSize(window, clientWidth_, clientHeight_));
        impl_->placed = true;
    }
    if (takesFocus_) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    } else {
        // Shown and raised to the top without activation, so the window in use keeps the keyboard.
        ShowWindow(window, SW_SHOWNOACTIVATE);
        SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}

void Form::ReleaseWindow() {
    FormState& state = impl_->state;
    if (state.window != nullptr) {
        std::erase(loadedForms, &state);
        HWND window = state.window;
        // The handle and the window's pointer are both cleared before DestroyWindow, so messages
        // sent during destruction bypass the form, and a nested call finds no window to destroy.
        state.window = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        if (state.keys != nullptr) {
            DestroyAcceleratorTable(state.keys);
            state.keys = nullptr;
        }
        for (HICON& icon : state.icons) {
            if (icon != nullptr) {
                DestroyIcon(icon);
                icon = nullptr;
            }
        }
        state.menu = nullptr; // destroyed with its window
        state.focus = nullptr;
        state.expose = nullptr;
    }
    // Frees only the wrapper object: QWidget does not own its handle, and the window is already
    // gone.
    impl_->client.reset();
}

bool Form::IsShown() const {
    // A minimised form still counts as shown, because Windows keeps it marked visible.
    return impl_->state.window != nullptr && IsWindowVisible(impl_->state.window);
}

} // namespace toolkit
