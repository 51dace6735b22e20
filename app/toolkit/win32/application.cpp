// The Win32 application: window classes, the event loop and "let events run".
#include "app/toolkit/back_end.h"
#include "app/toolkit/win32/native.h"

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace win32 {

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HICON icon, HBRUSH background) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = Instance();
    type.hIcon = icon;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    type.hbrBackground = background;
    type.lpszClassName = name;
    RegisterClassExW(&type);
}

namespace {
int currentDpi = 0; // 0 until first asked for
}

int Dpi() {
    // Asked of the system once and then kept, so later calls give the same value until SetDpi
    // replaces it. A query that returns 0 counts as 96, the unscaled size.
    if (currentDpi == 0) {
        const UINT system = GetDpiForSystem();
        currentDpi = system != 0 ? static_cast<int>(system) : 96;
    }
    return currentDpi;
}

void SetDpi(int dpi) {
    currentDpi = dpi > 0 ? dpi : 96;
}

void Release(QWidget*& widget) {
    if (widget != nullptr) {
        // DestroyWindow sends WM_DESTROY before it returns, so the widget object is deleted only
        // after the window procedure has run.
        DestroyWindow(widget->hwnd);
        delete widget;
        widget = nullptr;
    }
}

void Dispatch(MSG& message) {
    // Accelerators are looked up by top-level window, while a key message goes to whichever child
    // has the focus, hence the climb to the root. A key that matches has been turned into a
    // command and must not be dispatched as typing too. A message without a window has no root and
    // skips this.
    if (HWND root = GetAncestor(message.hwnd, GA_ROOT); root != nullptr) {
        if (HACCEL keys = AcceleratorsOf(root);
            keys != nullptr && TranslateAcceleratorW(root, keys, &message)) {
            return;
        }
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

} // namespace win32

[[noreturn]] void NoProgramFolder() {
    const std::string text = "Coilrun cannot find the folder it was started from, so it cannot "
                             "find its Top Ten table or its sounds.";
    std::fprintf(stderr, "coilrun: %s\n", text.c_str());
    MsgBox(text, "Coilrun", MB_ICONERROR);
    // _Exit runs no destructors or exit handlers, so buffered output is written out first.
    std::fflush(nullptr);
    std::_Exit(1);
}

struct Application::Impl {};

Application::Application() : impl_(std::make_unique<Impl>()) {
    win32::RegisterClasses();
}

Application::~Application() = default;

int Application::Run() {
    MSG message{};
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; the comparison ends the loop on both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        win32::Dispatch(message);
    }
    return 0;
}

void Application::Quit() {
    PostQuitMessage(0);
}

void DoEvents() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam)); // for the loop that waits for it
            return;
        }
        win32::Dispatch(message);
    }
}

} // namespace toolkit
