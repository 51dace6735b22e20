// The watch that lets a recorded check be made again must see a server that stopped for
// a few cycles, by the name of its node, and count only nodes that did not finish.
#include "tests/e2e/cycle_watch.h"
#include "tests/e2e/pipewire_server.h"
#include "tests/e2e/pulse_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace e2e {
namespace {

TEST(CycleWatch, CountsTheCyclesANodeMissedAndThenCaughtUp) {
    // Three cycles of a driver followed by nodes 47 and 41 (then an empty place): 41 was
    // woken but had not finished in the second and finished the third; 47 missed the
    // third, its last, as a node does whose server is killed.
    const std::string log =
        "11611\t117\t0\t11609\t47\t1\t41\t71\t40\t30\t3\t0\t41\t9\t73\t80\t64\t7\t3\t0\t \t \n"
        "11603\t96\t0\t11609\t47\t0\t39\t56\t0\t17\t3\t0\t41\t11590\t0\t0\t0\t0\t1\t0\t \t \n"
        "11615\t128\t0\t11609\t47\t11600\t0\t0\t0\t0\t1\t0\t41\t7\t71\t77\t64\t6\t3\t0\t \t \n";
    EXPECT_EQ(LateNodes(log, {{"41", "Coilrun"}, {"47", "parec"}}), "Coilrun 41 missed 1 cycle");
    EXPECT_EQ(LateNodes(log.substr(0, log.find('\n') + 1), {}), "");
}

// The recorder's node lives in the front end: stopped, it misses its cycles.
void StopTheFrontEndAWhile(const PipeWireServer& server) {
    kill(server.Pid(), SIGSTOP);
    std::this_thread::sleep_for(100ms);
    kill(server.Pid(), SIGCONT);
    std::this_thread::sleep_for(200ms);
}

TEST(CycleWatch, SeesTheFrontEndStoppedForAFewCycles) {
    PipeWireServer server;
    const TempDir dir("coilrun-e2e-watch");
    Recorder recorder(server, dir.Path() / "heard.raw");
    recorder.WaitUntilRecording();
    auto watch = server.WatchCycles();
    ASSERT_NE(watch, nullptr);
    StopTheFrontEndAWhile(server);
    EXPECT_NE(watch->Stop().find("parec"), std::string::npos);
}

// A test that kills PipeWire itself and starts it again is watched on.
TEST(CycleWatch, FollowsAPipeWireStartedAgain) {
    PipeWireServer server;
    auto watch = server.WatchCycles();
    ASSERT_NE(watch, nullptr);
    server.KillAll();
    ASSERT_TRUE(PollUntil([&] { return !server.Running(); }, 5s));
    server.Start();
    ASSERT_TRUE(PollUntil([&] { return watch->Attachments() >= 2; }, 20s));
    const TempDir dir("coilrun-e2e-watch");
    Recorder recorder(server, dir.Path() / "heard.raw");
    recorder.WaitUntilRecording();
    StopTheFrontEndAWhile(server);
    EXPECT_NE(watch->Stop().find("parec"), std::string::npos);
}

} // namespace
} // namespace e2e
