// Stand-in for the kernel32 profile functions (INI files). Placeholder: being written.
#pragma once

#include "platform/gdi.h" // BOOL, DWORD

#include <string>

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName);
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);
// Whether an ordinary file that is not hidden stands at exactly `path`.
bool FileExists(const std::string& path);
