// trel-sim as a process, and the socket transport against it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/sim/sim_services.h"
#include "platform/windowserver.h"
#include "tests/support/case_names.h"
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

// The same socket, spoken to in JSON only.
class JsonOnlyTransport final : public platform::sim::Transport {
  public:
    explicit JsonOnlyTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}
    std::optional<json> exchange(const json& request) override { return inner_->exchange(request); }

  private:
    std::shared_ptr<Transport> inner_;
};

// Every read with a compact form answers over the socket exactly as its JSON form does.
TEST(SimProcess, CompactReadsAnswerAsTheirJsonForms) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto socket = platform::sim::makeSocketTransport(sim->socketPath(), true);
    ASSERT_TRUE(socket->speaksCompact());
    platform::sim::SimServices compact(socket);
    platform::sim::SimServices plain(std::make_shared<JsonOnlyTransport>(socket));
    const AXElement body = elementNamed(*sim, "body"), win = elementNamed(*sim, "win"),
                    send = elementNamed(*sim, "send"), gone(601, 999999);
    using Services = platform::Services;
    auto text = [](const auto& r) {
        return std::to_string(platform::code(r.error)) + " " + ::testing::PrintToString(r.value);
    };
    struct Case {
        const char* name;
        std::function<std::string(const Services&)> read;
    };
    const std::vector<std::string> names = {"AXRole", "AXTitle", "AXChildren", "AXNothing"};
    const Case cases[] = {
        {"get",
         [&](const Services& s) {
             auto r = s.ax->copyAttributeValue(body, "AXValue");
             return std::to_string(platform::code(r.error)) + " " + *r.value.string();
         }},
        {"get, no such element",
         [&](const Services& s) {
             return std::to_string(platform::code(s.ax->copyAttributeValue(gone, "AXRole").error));
         }},
        {"focus through the system-wide element",
         [&](const Services& s) {
             auto r = s.ax->copyAttributeValue(AXElement::systemWide(), "AXFocusedUIElement");
             return std::to_string(r.value == AXValue(body));
         }},
        {"multi",
         [&](const Services& s) {
             auto r = s.ax->copyMultipleAttributeValues(win, names,
                                                        platform::MultipleAttributeOptions::None);
             return std::to_string(platform::code(r.error)) + " " + std::to_string(r.value.size()) +
                    " " +
                    std::to_string(r.value.size() == 4 && r.value[0] == AXValue("AXWindow") &&
                                   r.value[3].error() != nullptr);
         }},
        {"multi, stop on error",
         [&](const Services& s) {
             return std::to_string(
                 platform::code(s.ax->copyMultipleAttributeValues(
                                        win, names, platform::MultipleAttributeOptions::StopOnError)
                                    .error));
         }},
        {"names", [&](const Services& s) { return text(s.ax->copyAttributeNames(win)); }},
        {"count",
         [&](const Services& s) { return text(s.ax->getAttributeValueCount(win, "AXChildren")); }},
        {"values",
         [&](const Services& s) {
             auto r = s.ax->copyAttributeValues(win, "AXChildren", 1, 5);
             return std::to_string(platform::code(r.error)) + " " +
                    std::to_string(r.value.size() == 1 && r.value[0] == AXValue(send));
         }},
        {"settable",
         [&](const Services& s) { return text(s.ax->isAttributeSettable(body, "AXValue")); }},
        {"parameterized names",
         [&](const Services& s) { return text(s.ax->copyParameterizedAttributeNames(body)); }},
        {"actions", [&](const Services& s) { return text(s.ax->copyActionNames(send)); }},
        {"window list",
         [&](const Services& s) {
             auto list = s.windowServer->copyWindowInfo(0, 0);
             return list ? std::to_string(list->array() ? list->array()->size() : 999) : "none";
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(compact.services()), c.read(plain.services())) << c.name;
    }
}

size_t threadsOf(pid_t pid) {
    size_t n = 0;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// Connections cost no thread each: many open at once are served by a few workers.
TEST(SimProcess, ManyConnectionsAreServedByAFewThreads) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    constexpr int CONNECTIONS = 64;
    std::vector<std::unique_ptr<platform::sim::SimServices>> clients;
    for (int i = 0; i < CONNECTIONS; ++i) {
        clients.push_back(std::make_unique<platform::sim::SimServices>(
            platform::sim::makeSocketTransport(sim->socketPath(), true)));
        auto r = clients.back()->services().ax->copyAttributeValue(AXElement::application(601),
                                                                   "AXRole");
        ASSERT_EQ(r.value, AXValue("AXApplication")) << i;
    }
    // All still open: each answers again.
    for (auto& c : clients)
        EXPECT_EQ(c->services().ax->copyAttributeValue(AXElement::application(601), "AXRole").error,
                  AXError::Success);
    EXPECT_LT(threadsOf(sim->pid()), 16u);
}

// A request that sleeps (here a journal wait) holds up no other connection.
TEST(SimProcess, ASleepingRequestHoldsUpNoOther) {
    auto sim = startSim();
    ASSERT_TRUE(sim);
    auto waiting = platform::sim::makeSocketTransport(sim->socketPath(), true);
    std::atomic<bool> answered{false};
    std::thread waiter([&] {
        (void)waiting->exchange({{"op", "journal.wait"},
                                 {"pattern", {{"kind", "perform"}, {"element", "send"}}},
                                 {"timeout", 60}});
        answered = true;
    });
    platform::sim::SimServices mac(platform::sim::makeSocketTransport(sim->socketPath(), true));
    auto& ax = *mac.services().ax;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ax.copyAttributeValue(AXElement::application(601), "AXRole").error,
                  AXError::Success);
    EXPECT_FALSE(answered.load());
    // What the waiter waits for ends its wait.
    EXPECT_EQ(ax.performAction(elementNamed(*sim, "send"), "AXPress"), AXError::Success);
    waiter.join();
    EXPECT_TRUE(answered.load());
}

// A request that blocks holds up no other connection, whichever worker it shares: more clients
// than the simulator has workers each get their answer while it blocks.
struct BlockedCase {
    const char* name;
    json control;       // sent first, when not null
    std::string lines;  // what the blocked connection writes, and never reads the answers of
};

void PrintTo(const BlockedCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockedRequest : public ::testing::TestWithParam<BlockedCase> {};

constexpr const char* TWO_APPS = R"({
  "permissions": {"accessibility": true},
  "apps": [{"pid": 601, "name": "Notes", "front": true},
           {"pid": 602, "name": "Slow", "latencyMs": 30000}]
})";

std::string manyLines(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line + "\n";
    return out;
}

TEST_P(BlockedRequest, HoldsUpNoOtherConnection) {
    const BlockedCase& c = GetParam();
    auto sim = startSim(TWO_APPS);
    ASSERT_TRUE(sim);
    if (!c.control.is_null()) {
        ASSERT_TRUE(sim->control().command(c.control).ok());
    }
    const int blocked = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sim->socketPath().c_str(), sim->socketPath().size() + 1);
    ASSERT_EQ(::connect(blocked, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Written from a thread: a client that never reads may find its own writes held up too.
    std::thread writer([&] {
        size_t off = 0;
        while (off < c.lines.size()) {
            const ssize_t n =
                ::send(blocked, c.lines.data() + off, c.lines.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<platform::sim::SimServices>> others;
    // Each asks more than once: a connection's first request is answered as it is accepted,
    // the later ones by the worker of its set.
    for (int i = 0; i < 24; ++i) {
        others.push_back(std::make_unique<platform::sim::SimServices>(
            platform::sim::makeSocketTransport(sim->socketPath(), true)));
        for (int read = 0; read < 3; ++read) {
            auto r = others.back()->services().ax->copyAttributeValue(AXElement::application(601),
                                                                      "AXTitle");
            EXPECT_EQ(r.value, AXValue("Notes")) << i;
        }
    }
    // Well within what the blocked request waits for.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    ::shutdown(blocked, SHUT_RDWR);
    writer.join();
    ::close(blocked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BlockedRequest,
    ::testing::Values(
        BlockedCase{"a journal wait", nullptr,
                    R"({"op": "journal.wait", "pattern": {"kind": "never"}, "timeout": 60})"
                    "\n"},
        BlockedCase{"a slow application", nullptr,
                    R"({"op": "ax.get", "e": [602, 0], "a": "AXRole", "t": 60})"
                    "\n"},
        BlockedCase{"a client that reads none of its answers", nullptr,
                    manyLines(R"({"op": "ws.apps"})", 100000)}),
    CaseName());

}  // namespace
}  // namespace trel::tests::support
