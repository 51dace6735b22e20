/* Tells a running program's window that it now stands on a screen of another scaling,
 * as Windows does with per-monitor awareness and Wine never does:
 * send_dpi_changed TITLE DPI. The offered rectangle keeps the window's top left
 * corner and gives its client area the new scaling's size. The RECT lies in the
 * program's own memory, since Wine hands the message's pointer over as it is. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fputs("usage: send_dpi_changed TITLE DPI\n", stderr);
        return 2;
    }
    const UINT dpi = (UINT)_wtoi(argv[2]);
    HWND window = FindWindowW(NULL, argv[1]);
    if (window == NULL || dpi == 0) {
        fputs("no such window\n", stderr);
        return 1;
    }
    const UINT before = GetDpiForWindow(window) != 0 ? GetDpiForWindow(window) : 96;
    RECT outer, client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    RECT offered = {0, 0, MulDiv(client.right, (int)dpi, (int)before),
                    MulDiv(client.bottom, (int)dpi, (int)before)};
    AdjustWindowRectExForDpi(&offered, (DWORD)GetWindowLongPtrW(window, GWL_STYLE),
                             GetMenu(window) != NULL, (DWORD)GetWindowLongPtrW(window, GWL_EXSTYLE),
                             dpi);
    OffsetRect(&offered, outer.left - offered.left, outer.top - offered.top);

    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    void* there = process != NULL ? VirtualAllocEx(process, NULL, sizeof offered,
                                                   MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                                  : NULL;
    if (there == NULL || !WriteProcessMemory(process, there, &offered, sizeof offered, NULL)) {
        fputs("cannot reach the program's memory\n", stderr);
        return 1;
    }
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), (LPARAM)there);
    printf("%ld %ld %ld %ld\n", offered.left, offered.top, offered.right - offered.left,
           offered.bottom - offered.top);
    return 0;
}
