// In a real X server, the built game's boxes name its main window as the one they belong to and
// carry the program's icon in the sizes a window shows.
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {
namespace {

TEST(EndToEnd, GameOverBoxBelongsToTheMainWindow) {
    XSession x;
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = x.WaitForWindow(kMain, 15s);

    // Left alone, a new game runs into the right-hand wall and scores nothing.
    x.Keys(main, {"F2"});
    const WindowId box = x.WaitForWindow("Game Over", 15s);

    const ToolResult transient = x.Run({"xprop", "-id", std::to_string(box), "WM_TRANSIENT_FOR"});
    ASSERT_EQ(transient.status, 0) << transient.err;
    const auto hash = transient.out.find("# ");
    ASSERT_NE(hash, std::string::npos)
        << "the box names no window it belongs to: " << transient.out;
    EXPECT_EQ(std::stoul(transient.out.substr(hash + 2), nullptr, 16), main) << transient.out;

    // The whole property. A window offers the sizes a window manager shows; the
    // larger ones are the icon theme's, and would cost every window a quarter megabyte.
    const ToolResult icon =
        x.Run({"xprop", "-len", "1000000", "-id", std::to_string(box), "_NET_WM_ICON"});
    ASSERT_EQ(icon.status, 0) << icon.err;
    for (const char* size : {"16 x 16", "32 x 32", "48 x 48"}) {
        EXPECT_NE(icon.out.find(std::string("Icon (") + size + ")"), std::string::npos)
            << "the box's icon is not offered at " << size;
    }
    for (const char* size : {"64 x 64", "128 x 128", "256 x 256"}) {
        EXPECT_EQ(icon.out.find(std::string("Icon (") + size + ")"), std::string::npos)
            << "the box's icon is sent at " << size;
    }

    x.Keys(box, {"Return"});
    x.WaitUntilGone("Game Over", 5s);
    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun), "");
}

} // namespace
} // namespace e2e
