#include "tests/e2e/cycle_watch.h"

#include "tests/e2e/pulse_server.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

namespace e2e {
namespace {

constexpr int kMostReplays = 3;

// pw-profiler writes a line a cycle: four fields of the driver's, then eight for each
// node that follows it: id, three times, two spans, its state and its xrun count.
constexpr std::size_t kDriverFields = 4;
constexpr std::size_t kNodeFields = 8;
constexpr std::size_t kStateField = 6;
const std::string kFinished = "3";

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) {
        fields.push_back(field);
    }
    return fields;
}

// "logging follower 39 ("parec")" for each node it follows.
std::map<std::string, std::string> NodeNames(const std::string& out) {
    std::map<std::string, std::string> names;
    std::istringstream in(out);
    const std::string mark = "logging follower ";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(mark);
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(at + mark.size()));
        std::string id, name;
        rest >> id >> name; // ("parec")
        const auto from = name.find('"'), to = name.rfind('"');
        names[id] = from < to ? name.substr(from + 1, to - from - 1) : name;
    }
    return names;
}

} // namespace

CycleWatch::CycleWatch(const Env& serverEnvironment) : dir_("coilrun-e2e-cycles") {
    // A profiler ends with the PipeWire it follows; a test that kills that one and
    // starts another is followed on by the next profiler, each in a log of its own. They
    // are line-buffered, so that the moment the first attaches shows, and leave their
    // plotting scripts in the folder they run in. On SIGTERM the one running writes out
    // what it holds.
    const std::string script =
        "cd \"$1\" || exit 1\n"
        "n=0\n"
        "child=\n"
        "trap '[ -z \"$child\" ] || { kill -TERM \"$child\"; wait \"$child\"; }; exit 0' TERM\n"
        "while :; do\n"
        "  n=$((n + 1))\n"
        "  stdbuf -oL pw-profiler -o \"profiler-$n.log\" &\n"
        "  child=$!\n"
        "  wait \"$child\"\n"
        "  child=\n" // its number may soon be another process's
        "  sleep 0.05\n"
        "done\n";
    profiler_.emplace(std::vector<std::string>{"sh", "-c", script, "sh", dir_.Path().string()},
                      serverEnvironment, dir_.Path() / "profiler.out");
    attached_ = PollUntil([&] { return Attachments() > 0; }, 20s);
}

int CycleWatch::Attachments() const {
    const std::string out = ReadFile(dir_.Path() / "profiler.out");
    int count = 0;
    for (auto at = out.find("Attaching"); at != std::string::npos;
         at = out.find("Attaching", at + 1)) {
        ++count;
    }
    return count;
}

CycleWatch::~CycleWatch() {
    Stop();
}

std::string CycleWatch::Stop() {
    if (!profiler_) {
        return "";
    }
    profiler_->Stop(5s);
    profiler_.reset();
    if (!attached_) {
        return "";
    }
    // Each profiler's nodes on their own: a PipeWire started again numbers its nodes
    // afresh.
    const auto names = NodeNames(ReadFile(dir_.Path() / "profiler.out"));
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        if (entry.path().filename().string().rfind("profiler-", 0) != 0) {
            continue;
        }
        const std::string late = LateNodes(ReadFile(entry.path()), names);
        text += (text.empty() || late.empty() ? "" : "; ") + late;
    }
    return text;
}

std::string LateNodes(const std::string& log, const std::map<std::string, std::string>& names) {
    // A node that misses its last cycles went away (its server was killed, its stream
    // closed); only one that finished a cycle after it missed one was late.
    std::map<std::string, std::vector<int>> misses;
    std::map<std::string, int> lastFinished;
    std::istringstream in(log);
    int row = 0;
    for (std::string line; std::getline(in, line); ++row) {
        const auto fields = Fields(line);
        for (std::size_t at = kDriverFields; at + kNodeFields <= fields.size(); at += kNodeFields) {
            const std::string& id = fields[at];
            if (id.empty() || id == " ") {
                continue;
            }
            if (fields[at + kStateField] == kFinished) {
                lastFinished[id] = row;
            } else {
                misses[id].push_back(row);
            }
        }
    }
    std::string text;
    for (const auto& [id, rows] : misses) {
        const auto finished = lastFinished.find(id);
        const auto cycles = finished == lastFinished.end()
                                ? 0
                                : std::count_if(rows.begin(), rows.end(),
                                                [&](int r) { return r < finished->second; });
        if (cycles == 0) {
            continue;
        }
        const auto name = names.find(id);
        text += (text.empty() ? "" : ", ") + (name != names.end() ? name->second : "node") + " " +
                id + " missed " + std::to_string(cycles) + (cycles == 1 ? " cycle" : " cycles");
    }
    return text;
}

void UnlessTheServerLostIt(const PulseProtocolServer& server,
                           const std::function<void()>& attempt) {
    for (int replay = 0;; ++replay) {
        auto watch = server.WatchCycles();
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &results);
            try {
                attempt();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
        const std::string late = watch ? watch->Stop() : "";
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
            failed = failed || results.GetTestPartResult(i).failed();
        }
        if (failed && !late.empty() && replay < kMostReplays) {
            std::cout << "Played again: the server's graph ran late (" << late
                      << ") where the check found:\n";
            for (int i = 0; i < results.size(); ++i) {
                std::cout << results.GetTestPartResult(i).message() << "\n";
            }
            continue;
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult& result = results.GetTestPartResult(i);
            if (!result.failed() && !result.skipped()) {
                continue;
            }
            if (result.skipped()) {
                GTEST_SKIP() << result.message();
            }
            ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "?",
                           result.line_number())
                << result.message();
        }
        if (failed && !late.empty()) {
            ADD_FAILURE() << "the server's graph ran late as well, " << replay
                          << " attempts before this one too: " << late;
        }
        return;
    }
}

} // namespace e2e
