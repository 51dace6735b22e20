#include "tests/e2e/thread_dump.h"

#include "tests/e2e/x_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The state letter follows the name, which is in brackets and may hold spaces.
char State(const fs::path& task) {
    const std::string stat = FirstLine(task / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

bool OnPath(const std::string& tool) {
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    std::string dir;
    while (std::getline(path, dir, ':')) {
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string ThreadDump(pid_t pid) {
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    std::ostringstream text;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        text << "  thread " << task.path().filename().string() << " \""
             << FirstLine(task.path() / "comm") << "\" state " << State(task.path())
             << ", waits in " << FirstLine(task.path() / "wchan") << "\n";
        // The kernel's stack of the thread is shown to root only.
        std::ifstream stack(task.path() / "stack");
        for (std::string line; std::getline(stack, line);) {
            text << "      " << line << "\n";
        }
    }
    if (error || text.str().empty()) {
        return {};
    }
    if (OnPath("gdb")) {
        TempDir dir("coilrun-threads-");
        const fs::path out = dir.Path() / "gdb.out";
        Process gdb(
            {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"}, {},
            out);
        if (!gdb.WaitFor(std::chrono::seconds(60))) {
            gdb.Kill();
        }
        text << ReadFile(out);
    }
    return text.str();
}

} // namespace e2e
