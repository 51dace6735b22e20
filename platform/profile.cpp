#include "platform/profile.h"

#include <cstring>

DWORD GetPrivateProfileStringA(const char*, const char*, const char* defaultText, char* buffer,
                               DWORD size, const char*) {
    std::strncpy(buffer, defaultText, size);
    return 0;
}
BOOL WritePrivateProfileStringA(const char*, const char*, const char*, const char*) {
    return 0;
}
bool FileExists(const std::string&) {
    return false;
}
