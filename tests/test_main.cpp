// Runs every suite inside one application object on the offscreen platform.
#include "app/toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Without a runtime folder (root in CI has none) Qt makes one itself and warns
    // about it on every start, the build's test listing included.
    std::string runtime;
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        char folder[] = "/tmp/coilrun-tests-runtime-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            runtime = folder;
            setenv("XDG_RUNTIME_DIR", folder, 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        toolkit::Application app;
        // Tests change the environment, which the font reader's thread reads.
        toolkit::FinishReadingFonts();
        result = RUN_ALL_TESTS();
    }
    if (!runtime.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime, ignored);
    }
    return result;
}
