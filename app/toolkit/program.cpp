// The program folder and ending the program, the same on every back end.
#include "app/toolkit/back_end.h"
#include "app/toolkit/toolkit.h"
#include "platform/system/executable.h"

#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {

std::string programFolderOverride;

} // namespace

const std::string& ProgramFolder() {
    if (!programFolderOverride.empty()) {
        return programFolderOverride;
    }
    // Every cue asks for it, each tick; the executable does not move while it runs.
    static const std::string folder = [] {
        const auto found = ExecutableFolder();
        if (!found) {
            NoProgramFolder();
        }
        return *found;
    }();
    return folder;
}

void SetProgramFolder(const std::string& folder) {
    programFolderOverride = folder;
}

void EndProgram() {
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace toolkit
