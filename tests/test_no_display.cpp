// The built game started where no display can be opened: one line of its own and status 1.
#include "e2e/x_session.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <string>

using namespace std::chrono_literals;

namespace {

struct NoDisplay {
    const char* name;
    // Holds just what sets the case apart; the test adds the variables common to all cases.
    e2e::Env env;
};

// GoogleTest finds this function by argument type and uses it to print the case's name, where it
// would otherwise fall back on a dump of the object's bytes.
void PrintTo(const NoDisplay& startup, std::ostream* out) {
    *out << startup.name;
}

// An X display number no server listens on.
std::string UnusedDisplay() {
    for (int number = 87;; ++number) {
        // Both the socket and the lock file must be absent. If either exists for 87, the search
        // moves on to 88 and would return ":88".
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            return ":" + std::to_string(number);
        }
    }
}

class WithoutDisplay : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(WithoutDisplay, SaysSoInOneLineAndEndsWithStatusOne) {
    ScratchFolder scratch;
    e2e::Env env = GetParam().env;
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = scratch.Path();
    env["XDG_RUNTIME_DIR"] = scratch.Path();
    // contains() comes first because env["DISPLAY"] alone would insert an empty entry into cases
    // meant to have no DISPLAY. The word "unused" is replaced here because a free number is only
    // known at run time.
    if (env.contains("DISPLAY") && env["DISPLAY"] == "unused") {
        env["DISPLAY"] = UnusedDisplay();
    }
    const std::string out = scratch / "out";
    const std::string err = scratch / "err";
    {
        e2e::Process game({COILRUN_EXE}, env, out, err);
        const auto status = game.WaitFor(60s);
        ASSERT_TRUE(status.has_value());
        // An exit status has meaning only after a normal exit, so a game killed by a signal stops
        // here and its error output is shown.
        ASSERT_TRUE(WIFEXITED(*status)) << e2e::ReadFile(err);
        EXPECT_EQ(WEXITSTATUS(*status), 1);
    }
    // The comparison is exact, so a toolkit warning printed beside the game's own line fails too.
    EXPECT_EQ(e2e::ReadFile(err),
              "Coilrun needs a graphical desktop: no display could be opened.\n");
    EXPECT_EQ(e2e::ReadFile(out), "");
}

// The cases differ in how a platform is picked: by nothing, by an unreachable display, by
// QT_QPA_PLATFORM, or by the session type alone. Their names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Startup, WithoutDisplay,
    ::testing::Values(NoDisplay{"NothingSet", {}},
                      NoDisplay{"DisplayUnreachable", {{"DISPLAY", "unused"}}},
                      NoDisplay{"X11Asked", {{"QT_QPA_PLATFORM", "xcb"}}},
                      NoDisplay{"WaylandAsked",
                                {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "gone-0"}}},
                      NoDisplay{"WaylandSessionGone",
                                {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "gone-0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
