// The built game on a system whose SDL library cannot be loaded: it plays silently.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, WithoutTheSoundLibraryAGameIsPlayedSilently) {
    XSession x;
    GameCopy game;
    // An empty file of the library's name where the dynamic linker looks first:
    // loading it fails as it would with the package's file gone bad. Unlike a
    // mount over the real file, this needs neither root nor a mount namespace,
    // which a chroot or a container may not give.
    const fs::path hidden = game.Folder().parent_path() / "no-sdl";
    fs::create_directories(hidden);
    std::ofstream(hidden / "libSDL2-2.0.so.0").flush();
    game.SetEnvironment({{"LD_LIBRARY_PATH", hidden.string()}});

    Process coilrun = game.Start(x);
    const WindowId main = x.WaitForWindow(kMain, 15s);
    // Left alone, a new game runs into the right-hand wall: Start and GameOver are
    // asked for with nothing to play them.
    x.Keys(main, {"F2"});
    const WindowId box = x.WaitForWindow("Game Over", 15s);
    const std::string maps = ReadFile("/proc/" + std::to_string(coilrun.Pid()) + "/maps");
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos) << "SDL was loaded all the same";
    x.Keys(box, {"Return"});
    x.WaitUntilGone("Game Over", 5s);
    ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

} // namespace
} // namespace e2e
