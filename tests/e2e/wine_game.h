// coilrun.exe from the Windows build in a fresh folder, with a Wine prefix of its own,
// on a private X server: the fixture the Wine end-to-end tests share.
#pragma once

#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// Set by the build: the Windows build's folder, or why there is none.
inline const std::string kWindowsBin = COILRUN_WINDOWS_BIN;
inline const std::string kWindowsSkip = COILRUN_WINDOWS_SKIP;
inline const std::string kWine = COILRUN_WINE64;

// coilrun.exe beside Sounds\ and the shipped table in a fresh folder, and a Wine
// prefix of its own there, so tests running side by side share nothing.
class WineGame : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a value to the prefix's registry with `wine64 reg add` and waits until
    // the prefix's server has written it out.
    void SetRegistry(const std::string& key, const std::string& name, const std::string& type,
                     const std::string& data) const;
    // The display scaling Windows is told of, in dots per inch (96 is 100 %).
    void SetDpi(int dpi) const;

    // The command that runs coilrun.exe from the game's folder.
    std::vector<std::string> GameCommand() const;
    // Starts coilrun.exe from the game's folder; its output goes to `output`.
    Process Start(const std::filesystem::path& output) const;
    Process Start() const { return Start(log); }

    XSession x;
    TempDir dir{"coilrun-e2e-wine"};
    std::filesystem::path game = dir.Path() / "game";
    std::filesystem::path log = dir.Path() / "wine.log";
    Env env;
};

} // namespace e2e
