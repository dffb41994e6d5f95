// trel-sim as a process, and the socket transport against it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sim/sim_services.h"
#include "tests/support/harness.h"

namespace trel::tests::support {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

constexpr const char* WORLD = R"({
  "permissions": {"accessibility": true, "screen": false, "input": true, "microphone": 3},
  "apps": [
    {"pid": 601, "bundleId": "com.example.notes", "name": "Notes", "front": true, "focused": "body",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 600, 400], "attrs": {"AXTitle": "Notes"},
        "children": [
          {"id": "body", "role": "AXTextArea", "frame": [0, 40, 600, 360], "attrs": {"AXValue": "hello"},
           "settable": ["AXValue"]},
          {"id": "send", "role": "AXButton", "frame": [10, 10, 60, 20], "actions": ["AXPress"]}]}]}
  ]
})";

std::unique_ptr<SimProcess> startSim(const char* world = WORLD) {
    auto sim = SimProcess::start(world);
    EXPECT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
    return sim.ok() ? std::move(*sim) : nullptr;
}

AXElement elementNamed(SimProcess& sim, const char* name) {
    auto a = sim.control().command({{"op", "world.element"}, {"element", name}});
    EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error().describe());
    if (!a.ok()) return {};
    return AXElement((*a)["ref"][0].get<pid_t>(), (*a)["ref"][1].get<uint64_t>());
}

TEST(SimProcess, ServesTheWorldOverTheSocket) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    platform::sim::SimServices mac(platform::sim::makeSocketTransport(sim->socketPath(), true));
    auto& ax = *mac.services().ax;
    EXPECT_TRUE(ax.isProcessTrusted());
    const AXElement body = elementNamed(*sim, "body");
    EXPECT_EQ(ax.copyAttributeValue(AXElement::systemWide(), "AXFocusedUIElement").value,
              AXValue(body));
    EXPECT_EQ(ax.copyElementAtPosition(AXElement::systemWide(), 20, 15).error, AXError::Success);
    EXPECT_EQ(ax.setAttributeValue(body, "AXValue", AXValue("typed")), AXError::Success);
    EXPECT_EQ(ax.performAction(elementNamed(*sim, "send"), "AXPress"), AXError::Success);

    // The journal knows who did it: the peer's pid, from the socket.
    auto entry = sim->control().waitFor({{"kind", "perform"}, {"element", "send"}}, 10);
    ASSERT_TRUE(entry.ok()) << entry.error().describe();
    EXPECT_EQ((*entry)["pid"], ::getpid());
    auto set = sim->control().waitFor({{"kind", "set"}, {"value", "typed"}}, 10);
    ASSERT_TRUE(set.ok());
    auto state = sim->control().command({{"op", "world.element"}, {"element", "body"}});
    ASSERT_TRUE(state.ok());
    EXPECT_EQ((*state)["attrs"]["AXValue"], "typed");
}

TEST(SimProcess, ManyThreadsEachWithTheirOwnConnection) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    platform::sim::SimServices mac(platform::sim::makeSocketTransport(sim->socketPath(), true));
    auto& ax = *mac.services().ax;
    const AXElement body = elementNamed(*sim, "body"), win = elementNamed(*sim, "win");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Interleaved different questions: an answer to another thread's would show.
                bool odd = (i + t) % 2;
                auto r = ax.copyAttributeValue(odd ? body : win, odd ? "AXRole" : "AXTitle");
                if (r.value != AXValue(odd ? "AXTextArea" : "Notes")) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SimProcess, AnUnresponsiveApplicationAnswersCannotCompleteAtTheTimeOut) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->control()
                    .command({{"op", "world.latency"}, {"pid", 601}, {"unresponsive", true}})
                    .ok());
    platform::sim::SimServices mac(platform::sim::makeSocketTransport(sim->socketPath(), true));
    auto& ax = *mac.services().ax;
    ASSERT_EQ(ax.setMessagingTimeout(AXElement::systemWide(), 0.2f), AXError::Success);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ax.copyAttributeValue(AXElement::application(601), "AXTitle").error,
              AXError::CannotComplete);
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 0.2);
    EXPECT_LT(elapsed, 5.0);
    // Other applications' questions are not held up meanwhile: the world lock is not slept on.
    EXPECT_TRUE(ax.isProcessTrusted());
}

TEST(SimProcess, EndsOnSignalOrEndOfInputAndRemovesItsSocket) {
    for (bool bySignal : {true, false}) {
        auto sim = startSim();
        ASSERT_TRUE(sim);
        std::string socket = sim->socketPath();
        ASSERT_EQ(::access(socket.c_str(), F_OK), 0);
        auto binary = binaryFromEnvironment("TREL_SIM_BIN");
        ASSERT_TRUE(binary.ok());
        std::optional<int> status = sim->stop();
        if (!bySignal) {
            // Through --stdin-eof, as when the test process dies: a fresh one, ended by EOF.
            auto dir = TempDir::create();
            ASSERT_TRUE(dir.ok());
            ASSERT_TRUE(dir->write("w.json", WORLD).ok());
            auto child = Child::start(*binary, {"--world=" + dir->file("w.json"),
                                                "--socket=" + dir->file("s"), "--stdin-eof"});
            ASSERT_TRUE(child.ok());
            EXPECT_EQ((*child)->readLine(30), "ready");
            (*child)->closeStdin();
            status = (*child)->wait(10);
            socket = dir->file("s");
        }
        EXPECT_EQ(status, 0);
        EXPECT_NE(::access(socket.c_str(), F_OK), 0);
    }
}

TEST(SimProcess, AWorldFileErrorIsSaidClearlyWithExitStatusTwo) {
    auto binary = binaryFromEnvironment("TREL_SIM_BIN");
    ASSERT_TRUE(binary.ok());
    auto dir = TempDir::create();
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(
        dir->write("bad.json", R"({"apps": [{"pid": 1, "children": [{"rol": "AXButton"}]}]})")
            .ok());
    auto r =
        runProcess(*binary, {"--world=" + dir->file("bad.json"), "--socket=" + dir->file("s")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "trel-sim: " + dir->file("bad.json") +
                         ": apps[0].children[0]: unknown key \"rol\"\n");
    EXPECT_EQ(
        runProcess(*binary, {"--world=" + dir->file("absent.json"), "--socket=" + dir->file("s")})
            .status,
        2);
    EXPECT_EQ(runProcess(*binary, {"--frobnicate"}).status, 2);
}

TEST(SimProcess, ControlAnswersMalformedLinesAndKeepsServing) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto bad = sim->control().send({{"op", "world.nothing"}});
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ((*bad)["error"], "unknown-op");
    auto seq = sim->control().lastSeq();
    ASSERT_TRUE(seq.ok());
    EXPECT_EQ(*seq, 0u);
    auto timeout = sim->control().waitFor({{"kind", "never"}}, 0.05);
    EXPECT_FALSE(timeout.ok());
}

TEST(SimProcess, TrelAxFindsTheSimulatorThroughItsEnvironment) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto r = sim->runTrelAx({"permcheck"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(out.is_object()) << r.out;
    EXPECT_EQ(out["ax"], "granted");
    EXPECT_EQ(out["screen"], "denied");
    EXPECT_EQ(out["input"], "granted");
    EXPECT_EQ(out["mic"], "granted");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace trel::tests::support
