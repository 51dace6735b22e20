// The built game under real resource limits on its process: too little address
// space to read a big table, no descriptor left for a save. It starts, plays,
// tells of the save it cannot make, keeps the entry, and ends with status 0.
#include "tests/e2e/board_view.h"
#include "tests/e2e/game_steps.h"
#include "tests/e2e/x_session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string Head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

long StatusKb(pid_t pid, const std::string& field) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The number the process's next descriptor would get.
int LowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        used.insert(std::stoi(entry.path().filename().string()));
    }
    int lowest = 0;
    while (used.count(lowest) != 0) {
        ++lowest;
    }
    return lowest;
}

// A full table of tens, then a section holding `size` bytes in all.
void WriteBigTable(const fs::path& path, std::int64_t size) {
    std::string head = "[Top Ten]\n";
    for (int n = 1; n <= 10; ++n) {
        head += "Name" + std::to_string(n) + "=Ten\nScore" + std::to_string(n) + "=10\n";
    }
    head += "[Padding]\nfill=";
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size - 1)), 0);
    ASSERT_EQ(pwrite(fd, "\n", 1, static_cast<off_t>(size - 1)), 1);
    close(fd);
}

// Enters the name; the save fails, its box is closed, and the Top Ten window opens.
WindowId EnterNameIntoAFailedSave(const XSession& x, WindowId prompt, const std::string& name) {
    x.Type(prompt, name);
    x.Keys(prompt, {"Return"});
    const WindowId box = x.WaitForWindow("File Not Saved", 10s);
    x.Keys(box, {"Return"});
    x.WaitUntilGone("File Not Saved", 5s);
    return x.WaitForWindow(kTopTen, 5s);
}

TEST(EndToEnd, TableTooBigForTheAddressSpaceLeftLeavesTheGamePlayableAndTheFileAlone) {
    XSession x;
    GameCopy game;
    // What a whole game takes with the shipped table, to the Top Ten window.
    long peakKb = -1;
    {
        Process coilrun = game.Start(x);
        const WindowId main = StartUp(x, coilrun, game.Log());
        EnterName(x, PlayIntoTheTopTen(x, main), "Ada");
        peakKb = StatusKb(coilrun.Pid(), "VmPeak");
        ASSERT_EQ(QuitWithCtrlQ(x, main, coilrun, 5s, game.Log()), "");
    }
    ASSERT_GT(peakKb, 0);

    // 250 MB of table, within the size a read takes, where the limit leaves 64 MB
    // more than that game took.
    constexpr std::int64_t kSize = 250'000'000;
    WriteBigTable(game.Ini(), kSize);
    const std::string head = Head(game.Ini());
    const std::string limit = "--as=" + std::to_string((peakKb + 64 * 1024) * 1024);
    Process coilrun = game.Start(x, {limit, game.Executable().string()}, "/usr/bin/prlimit");
    const WindowId main = StartUp(x, coilrun, game.Log());
    // Read, the table would keep a score of 5 out; it could not be, so it is empty
    // and a 5 enters it. The save is refused rather than writing over the file.
    EnterNameIntoAFailedSave(x, PlayIntoTheTopTen(x, main), "Bob");
    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun, 5s, game.Log()), "");
    EXPECT_EQ(fs::file_size(game.Ini()), static_cast<std::uintmax_t>(kSize));
    EXPECT_EQ(Head(game.Ini()), head);
}

TEST(EndToEnd, SaveWithoutADescriptorSaysSoAndTheNextSaveKeepsBothEntries) {
    XSession x;
    GameCopy game;
    Process coilrun = game.Start(x);
    const WindowId main = StartUp(x, coilrun, game.Log());
    const std::string pid = std::to_string(coilrun.Pid());

    const WindowId prompt = PlayIntoTheTopTen(x, main);
    // From here the game can open no descriptor.
    const int lowest = LowestFreeDescriptor(coilrun.Pid());
    ASSERT_EQ(x.Run({"prlimit", "--pid", pid, "--nofile=" + std::to_string(lowest) + ":"}).status,
              0);
    EnterNameIntoAFailedSave(x, prompt, "Ada");
    EXPECT_NE(ReadFile(game.Ini()).find("Name1=\n"), std::string::npos)
        << "the shipped table changed: " << ReadFile(game.Ini());

    // Descriptors back: the next entry saves, and the first one with it.
    ASSERT_EQ(x.Run({"prlimit", "--pid", pid, "--nofile=1024:"}).status, 0);
    EnterName(x, PlayIntoTheTopTen(x, main), "Bob");
    // The Top Ten window stood open since the first save, so it says nothing of this one.
    std::string ini;
    EXPECT_TRUE(PollUntil(
        [&] {
            ini = ReadFile(game.Ini());
            return ini.find("Name2=Bob") != std::string::npos;
        },
        10s, 50ms));
    EXPECT_NE(ini.find("Name1=Ada\nScore1=5\nName2=Bob\nScore2=5\n"), std::string::npos) << ini;
    EXPECT_EQ(QuitWithCtrlQ(x, main, coilrun, 5s, game.Log()), "");
}

} // namespace
} // namespace e2e
