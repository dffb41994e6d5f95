#pragma once
// Fixtures of the end-to-end tests: trel-sim on a world of the case's own (SimTest), or one
// simulator shared by the cases of a suite (SharedSimTest), and trel-ax run against it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace trel::tests::support {

// The world in a JSON file; null, and a failed expectation, when it cannot be read.
inline nlohmann::json worldFromFile(const std::string& path) {
    auto text = readFile(path);
    EXPECT_TRUE(text) << text.error().describe();
    return text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
}

// The one JSON line a run printed, with exit status 0, nothing on stderr and no time-out.
inline nlohmann::json oneJSONLine(const ProcessResult& result) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
    return nlohmann::json::parse(result.out, nullptr, false);
}

// The next line `child` prints before `end`; none once it has ended or at the deadline.
template <class SteadyTime>
std::optional<std::string> lineBefore(Child& child, SteadyTime end) {
    while (std::chrono::steady_clock::now() < end) {
        if (auto line = child.readLine(0.5)) return line;
        if (!child.running()) return std::nullopt;
    }
    return std::nullopt;
}

// A simulator of the case's own, started by the case on the world it needs.
class SimTest : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    void startSim(const json& world) {
        auto sim = SimProcess::start(world.dump());
        ASSERT_TRUE(sim.ok()) << (sim.ok() ? "" : sim.error().describe());
        sim_ = std::move(*sim);
    }
    // A control op that must succeed.
    void control(const json& request) {
        auto r = sim_->control().command(request);
        ASSERT_TRUE(r.ok()) << r.error().describe();
    }
    // trel-ax with `args` (under a parent of its own that a case can kill, when asked); null,
    // and a failed expectation, when it cannot start.
    std::unique_ptr<Child> startTrelAx(const std::vector<std::string>& args,
                                       bool underParent = false) {
        auto child = underParent ? sim_->startTrelAxUnderParent(args) : sim_->startTrelAx(args);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }

    std::unique_ptr<SimProcess> sim_;
};

// A simulator shared by the cases of a suite: started once on the suite's world (the static
// `Suite::world()`), that world loaded afresh before each case, a private home for each case,
// and the journal read from where the case began. Starting the simulator once keeps a suite of
// many short trel-ax runs quick; reloading the world keeps its cases apart.
template <class Suite>
class SharedSimTest : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    static void SetUpTestSuite() {
        auto sim = SimProcess::start(Suite::world().dump());
        ASSERT_TRUE(sim) << sim.error().describe();
        sim_ = std::move(*sim).release();
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr);
        load(Suite::world());
        auto dir = TempDir::create();
        ASSERT_TRUE(dir);
        home_ = std::make_unique<TempDir>(std::move(*dir));
    }
    // The journal goes on across worlds: each case reads its own entries.
    void load(const json& world) {
        auto loaded = sim_->control().command({{"op", "world.load"}, {"world", world}});
        ASSERT_TRUE(loaded) << loaded.error().describe();
        auto last = sim_->control().lastSeq();
        ASSERT_TRUE(last);
        since_ = *last;
    }
    // The one JSON line of a trel-ax run (oneJSONLine).
    json runOneLine(const std::vector<std::string>& args, const RunOptions& options) {
        return oneJSONLine(sim_->runTrelAx(args, options));
    }
    // `localsource <name>` with `args` on stdin, in the case's home.
    json op(const std::string& name, const json& args = json::object(), Environment env = {}) {
        RunOptions options;
        options.stdinText = args.dump();
        options.env = std::move(env);
        options.env.push_back({"HOME", home_->path()});
        return runOneLine({"localsource", name}, options);
    }
    // The case's journal entries of `kind` (and, when given, of that script).
    std::vector<json> journalOf(const std::string& kind, const std::string& script = "") {
        std::vector<json> out;
        auto entries = sim_->control().journal(since_);
        EXPECT_TRUE(entries);
        if (entries)
            for (auto& e : *entries)
                if (e.value("kind", "") == kind &&
                    (script.empty() || e.value("script", "") == script))
                    out.push_back(e);
        return out;
    }
    std::vector<json> scripts(const std::string& script) { return journalOf("script", script); }

    static inline SimProcess* sim_ = nullptr;
    std::unique_ptr<TempDir> home_;
    uint64_t since_ = 0;
};

}  // namespace trel::tests::support
