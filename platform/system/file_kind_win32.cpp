// Whether a UTF-8 path names a regular file, through the wide attribute call.
#include "platform/system/file_kind.h"
#include "platform/system/wide_text_win32.h"
#include "platform/system/windows_api_win32.h"

bool IsRegularFile(const std::string& path) {
    const std::wstring wide = WideFromUtf8(path);
    if (wide.empty() || wide.starts_with(L"\\\\.\\")) {
        return false;
    }
    const auto attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
