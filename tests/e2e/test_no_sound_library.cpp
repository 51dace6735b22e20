// The built game on a system whose SDL library cannot be loaded: it plays silently.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Where the dynamic linker finds SDL, or "" when it does not know it.
std::string SdlLibrary(const XSession& x) {
    const ToolResult cache = x.Run({"ldconfig", "-p"});
    std::istringstream lines(cache.out);
    for (std::string line; std::getline(lines, line);) {
        const auto arrow = line.find("=> ");
        if (line.find("libSDL2-2.0.so.0 (") != std::string::npos && arrow != std::string::npos &&
            line.find("x86-64") != std::string::npos) {
            return line.substr(arrow + 3);
        }
    }
    return {};
}

TEST(EndToEnd, WithoutTheSoundLibraryAGameIsPlayedSilently) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "hiding the library in a mount namespace of its own needs root";
    }
    XSession x;
    const std::string library = SdlLibrary(x);
    ASSERT_FALSE(library.empty()) << "the dynamic linker does not know libSDL2-2.0.so.0";
    GameCopy game;
    // An empty file in the library's place, seen by the game alone.
    const fs::path launcher = game.Folder().parent_path() / "hide-sdl";
    {
        std::ofstream script(launcher);
        script << "#!/bin/sh\nexec unshare --mount sh -c 'mount --bind /dev/null \"$0\" && exec "
                  "\"$1\"' '"
               << library << "' '" << game.Executable().string() << "'\n";
    }
    fs::permissions(launcher, fs::perms::owner_all);

    Process coilrun = game.Start(x, {}, launcher);
    const WindowId main = x.WaitForWindow(kMain, 15s);
    // Left alone, a new game runs into the right-hand wall: Start and GameOver are
    // asked for with nothing to play them.
    x.Keys(main, {"F2"});
    const WindowId box = x.WaitForWindow("Game Over", 15s);
    x.Keys(box, {"Return"});
    x.WaitUntilGone("Game Over", 5s);
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

} // namespace
} // namespace e2e
