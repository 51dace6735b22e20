// modSnake::ReadIni and WriteIni: the profile file, with its missing-file message.
#include "app/toolkit/toolkit.h"
#include "game/modSnake.h"
#include "platform/profile/profile.h"

namespace modSnake {

// Reads and writes single keys of a profile file. ReadIni shows a message box when the file is
// missing and then gives an empty string; ReadStoredValue does the same lookup without that check,
// which lets TakeNewerTable read quietly. A missing key also reads as an empty string.
std::string ReadIni(std::string fileName, std::string section, std::string key) {
    if (!FileExists(fileName)) {
        toolkit::MsgBox(fileName + " not found.", "File Not Found", toolkit::MB_ICONERROR);
        return {};
    }
    return ReadStoredValue(fileName, section, key);
}

std::string ReadStoredValue(const std::string& fileName, const std::string& section,
                            const std::string& key) {
    // 255 characters, each of which may take several bytes in UTF-8.
    constexpr DWORD size = 255;
    std::string buffer(size * ProfileCharBytes, '\0');
    const DWORD count = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                                 size, fileName.c_str());
    if (count == 0) {
        return "";
    }
    // Building from c_str() ends the text at its first NUL and drops the unused rest of the
    // buffer.
    return std::string(buffer.c_str());
}

void WriteIni(std::string fileName, std::string section, std::string key, std::string value) {
    WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), fileName.c_str());
}

} // namespace modSnake
