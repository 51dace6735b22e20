/*
 * Tells where the threads of a process stand, first from /proc and then from gdb. The /proc part
 * is gathered before gdb attaches and stops the process, so the states and wait channels are its
 * own. That text is also the whole answer on a machine where gdb cannot be started.
 */
#include "tests/e2e/thread_dump.h"

#include "tests/e2e/x_session.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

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
    // The last bracket is the one that counts, since a name may hold one itself: in "7 (a) b) S 1"
    // the state is S, two places past the final ')'.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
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
    // A task folder that cannot be opened sets `error`, so for a process already gone gdb is not
    // started.
    if (error || text.str().empty()) {
        return {};
    }
    TempDir dir("coilrun-threads-");
    const fs::path out = dir.Path() / "gdb.out";
    try {
        Process gdb(
            {"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"}, {},
            out);
        gdb.WaitFor(std::chrono::seconds(60));
    } catch (const std::runtime_error&) {
        return text.str(); // no gdb on this machine
    }
    return text.str() + ReadFile(out);
}

} // namespace e2e
