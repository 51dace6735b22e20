// The Wine end-to-end fixture: a game folder and a Wine prefix per test.
#include "tests/e2e/wine_game.h"

#include <sys/wait.h>

namespace e2e {

namespace fs = std::filesystem;

void WineGame::SetUp() {
    if (!kWindowsSkip.empty()) {
        GTEST_SKIP() << kWindowsSkip;
    }
    fs::create_directories(game);
    fs::copy_file(fs::path(kWindowsBin) / "coilrun.exe", game / "coilrun.exe");
    fs::copy(fs::path(kWindowsBin) / "Sounds", game / "Sounds", fs::copy_options::recursive);
    fs::copy_file(fs::path(COILRUN_SOURCE_DIR) / "scores" / "Coilrun.ini", game / "Coilrun.ini");
    env = x.Environment();
    // The wineserver commands need this variable as much as the game does: without it they would
    // reach the user's default prefix.
    env["WINEPREFIX"] = (dir.Path() / "prefix").string();
    env["WINEDEBUG"] = "-all";
    // An empty load order disables both libraries, which keeps Wine from asking to install Mono
    // and Gecko while it makes the prefix.
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
}

void WineGame::TearDown() {
    // GoogleTest calls TearDown even after SetUp has skipped, and then `env` names no prefix whose
    // server could be stopped.
    if (!kWindowsSkip.empty()) {
        return;
    }
    // The prefix's own server, which outlives the game by a few seconds.
    Process stop({(fs::path(kWine).parent_path() / "wineserver").string(), "-k"}, env);
    stop.WaitFor(10s);
}

void WineGame::SetRegistry(const std::string& key, const std::string& name, const std::string& type,
                           const std::string& data) const {
    Process reg({kWine, "reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"}, env, log);
    const auto status = reg.WaitFor(120s);
    // A failed assertion leaves only this method; the calling test or SetUp goes on.
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wine64 reg add failed; its output:\n"
        << ReadFile(log);
    // `-w` returns once the prefix's server has ended. The result is not looked at, so after 30 s
    // the test carries on.
    Process settle({(fs::path(kWine).parent_path() / "wineserver").string(), "-w"}, env);
    settle.WaitFor(30s);
}

void WineGame::SetDpi(int dpi) const {
    SetRegistry("HKCU\\Control Panel\\Desktop", "LogPixels", "REG_DWORD", std::to_string(dpi));
}

std::vector<std::string> WineGame::GameCommand() const {
    return {kWine, (game / "coilrun.exe").string()};
}

Process WineGame::Start(const fs::path& output) const {
    return Process(GameCommand(), env, output);
}

} // namespace e2e
