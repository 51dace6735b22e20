// The running executable's folder, from GetModuleFileNameW, as UTF-8.
#include "platform/system/executable.h"
#include "platform/system/wide_text_win32.h"

#include "platform/system/windows_api_win32.h"

// Asks Windows for the executable's path, doubling the buffer until it fits, and returns what
// precedes the last separator.
std::optional<std::string> ExecutableFolder() {
    // Long paths (\\?\...) reach 32767 characters; the buffer grows to that.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const WinDWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<WinDWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A cut-off path returns the full buffer size, so only a smaller length proves it whole.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Doubling from 260 gives 33280 at the seventh step, the last size tried.
        if (path.size() >= 32768) {
            return std::nullopt;
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::nullopt;
    }
    return Utf8FromWide(std::wstring_view(path).substr(0, separator));
}
