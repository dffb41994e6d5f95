#pragma once
// Fixtures of the end-to-end tests: one simulator shared by the cases of a suite
// (SharedSimTest), and trel-ax run against it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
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
    // The one JSON line a trel-ax run prints, with exit status 0 and nothing on stderr.
    json runOneLine(const std::vector<std::string>& args, const RunOptions& options) {
        auto result = sim_->runTrelAx(args, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
        return json::parse(result.out, nullptr, false);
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
