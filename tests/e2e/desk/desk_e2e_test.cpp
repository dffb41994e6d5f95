// `desk`, `desk-layout` and `display-power` as the desktop application runs them, against trel-sim:
// request lines on stdin, replies and events on stdout, the single-instance lock, and the ways a
// desk stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/case_names.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

const json DISPLAYS = json::array(
    {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}},
     {{"id", 2}, {"bounds", {1920, 0, 1280, 1024}}, {"asleep", true}},
     {{"id", 7}, {"bounds", {-800, 0, 800, 600}}, {"vendor", 0x7A71}, {"model", 0x4453}}});

json world(const json& displays = DISPLAYS) {
    return {{"displays", displays}, {"clock", {{"osVersion", "14.5"}}}};
}

class DeskE2E : public ::testing::Test {
  protected:
    void start(const json& w = world()) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    void SetUp() override { start(); }

    std::unique_ptr<Child> desk(const std::vector<std::string>& flags = {"--fallback"}) {
        std::vector<std::string> args = {"desk"};
        args.insert(args.end(), flags.begin(), flags.end());
        auto child = sim_->startTrelAx(args);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }
    std::unique_ptr<Child> deskUnderParent() {
        auto child = sim_->startTrelAxUnderParent({"desk", "--fallback"});
        EXPECT_TRUE(child.ok()) << child.error().describe();
        return child.ok() ? std::move(child).value() : nullptr;
    }
    static json next(Child& c, double seconds = 15) {
        auto line = c.readLine(seconds);
        if (!line) return json();
        return json::parse(*line, nullptr, false);
    }
    // The lines a stop writes, then its exit status.
    static void expectStopped(Child& c) {
        json stopped = next(c);
        EXPECT_EQ(stopped["event"], "stopped") << stopped.dump();
        EXPECT_EQ(stopped["result"],
                  json::parse(R"({"restored":[],"ended":[],"stranded":[],"kept":[]})"));
        json released = next(c);
        EXPECT_EQ(released,
                  json::parse(R"({"event":"released","result":{"displayReleased":true}})"));
        EXPECT_EQ(c.wait(30), 0);
    }

    // The user's private state directory, as trel-ax finds it under this simulator's environment.
    std::string lockPath() const { return sim_->dir().file("trel-ax/trel-desk.lock"); }

    std::unique_ptr<SimProcess> sim_;
};

TEST_F(DeskE2E, ParksInTheCornerAnswersStatusAndStopsAtTheEndOfInput) {
    auto d = desk({"--fallback", "--width=1000", "--height=700"});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    EXPECT_EQ(ready["event"], "ready") << ready.dump() << d->errorText();
    EXPECT_EQ(ready["mode"], "corner-park");
    EXPECT_EQ(ready["fallbackReason"], "forced");
    EXPECT_EQ(ready["bounds"], (json{{"x", 1919}, {"y", 1079}, {"width", 1000}, {"height", 700}}));
    EXPECT_EQ(ready["macOS"], "Version 14.5");
    ASSERT_TRUE(d->writeLine(R"({"id":{"n":1},"op":"status"})"));
    json status = next(*d);
    EXPECT_EQ(status["id"], (json{{"n", 1}}));
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status.size(), 17u) << status.dump();
    EXPECT_EQ(status["mode"], "corner-park");
    EXPECT_EQ(status["online"], true);
    // The child `display-power` sees the same Mac.
    EXPECT_EQ(status["displayPower"],
              json::parse(R"([{"id":1,"asleep":false,"active":true,"desk":false},
                              {"id":2,"asleep":true,"active":false,"desk":false},
                              {"id":7,"asleep":false,"active":true,"desk":true}])"));
    d->closeStdin();
    expectStopped(*d);
    EXPECT_EQ(d->errorText(), "");
}

TEST_F(DeskE2E, ASecondDeskIsRefusedWithOneLineAndStatusThree) {
    auto first = desk();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(next(*first)["event"], "ready");
    ASSERT_TRUE(sim_->dir().write("ledger.json", "{}").ok());
    auto second =
        sim_->runTrelAx({"desk", "--fallback", "--ledger=" + sim_->dir().file("ledger.json")});
    EXPECT_EQ(second.out, "{\"event\":\"refused\",\"reason\":\"desk-already-running\"}\n");
    EXPECT_EQ(second.status, 3);
    // The lock is a private file in the user's private state directory.
    struct stat st {};
    ASSERT_EQ(::lstat(lockPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first->closeStdin();
    expectStopped(*first);
}

TEST_F(DeskE2E, ALockPathThatIsALinkIsNeverFollowed) {
    ASSERT_EQ(::mkdir(sim_->dir().file("trel-ax").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(sim_->dir().file("elsewhere").c_str(), lockPath().c_str()), 0);
    auto r = sim_->runTrelAx({"desk", "--fallback"});
    EXPECT_EQ(r.out, "{\"event\":\"refused\",\"reason\":\"desk-already-running\"}\n");
    EXPECT_EQ(r.status, 3);
    struct stat st {};
    EXPECT_NE(::lstat(sim_->dir().file("elsewhere").c_str(), &st), 0) << "nothing was created";
}

TEST_F(DeskE2E, ALedgerThatExistsIsReportedBeforeReadyAndAMissingOneIsNot) {
    ASSERT_TRUE(sim_->dir().write("ledger.json", "{}").ok());
    for (bool exists : {true, false}) {
        const std::string path = sim_->dir().file(exists ? "ledger.json" : "none.json");
        auto d = desk({"--fallback", "--ledger=" + path});
        ASSERT_NE(d, nullptr);
        json first = next(*d);
        if (exists) {
            EXPECT_EQ(first["event"], "recovered") << first.dump();
            first = next(*d);
        }
        EXPECT_EQ(first["event"], "ready") << first.dump();
        d->closeStdin();
        expectStopped(*d);
    }
}

TEST_F(DeskE2E, SigtermStopsThroughTheExitGate) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->signal(SIGTERM));
    expectStopped(*d);
}

TEST_F(DeskE2E, TheParentsDeathStopsTheDesk) {
    auto d = deskUnderParent();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->killParent());
    expectStopped(*d);
}

TEST_F(DeskE2E, AnOversizedLineIsAnsweredOnceAndTheNextLineStillCounts) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->write(R"({"id":1,"op":"status","pad":")" + std::string(200000, 'x') + "\"}\n"));
    ASSERT_TRUE(d->writeLine(R"({"id":2,"op":"dance"})"));
    EXPECT_EQ(next(*d), json::parse(R"({"id":null,"ok":false,"reason":"invalid-request"})"));
    EXPECT_EQ(next(*d), json::parse(R"({"id":2,"ok":false,"reason":"unsupported-op"})"));
    d->closeStdin();
    expectStopped(*d);
}

TEST_F(DeskE2E, WithoutTheForcedFallbackTheReasonSaysWhy) {
    // No private classes on this Mac.
    auto d = desk({});
    ASSERT_NE(d, nullptr);
    json ready = next(*d);
    EXPECT_EQ(ready["fallbackReason"], "classes-missing") << ready.dump();
    EXPECT_EQ(ready["classes"], false);
    d->closeStdin();
    expectStopped(*d);
}

TEST_F(DeskE2E, AReleaseRequestReleasesAndEnds) {
    auto d = desk();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(next(*d)["event"], "ready");
    ASSERT_TRUE(d->writeLine(R"({"id":"r","op":"release"})"));
    EXPECT_EQ(next(*d)["releaseDeferred"], false);
    EXPECT_EQ(next(*d)["event"], "released");
    EXPECT_EQ(d->wait(30), 0);
}

struct PowerCase {
    std::string name;
    json displays;
    std::string out;
};

class DisplayPowerE2E : public ::testing::TestWithParam<PowerCase> {};

TEST_P(DisplayPowerE2E, OneLineOfRowsPerOnlineDisplay) {
    const PowerCase& c = GetParam();
    auto sim = SimProcess::start(world(c.displays).dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    auto r = (*sim)->runTrelAx({"display-power"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DisplayPowerE2E,
    ::testing::Values(PowerCase{"none", json::array(), R"({"displays":[]})"},
                      PowerCase{"listFails",
                                {{"list", {{{"id", 1}, {"bounds", {0, 0, 10, 10}}}}},
                                 {"fail", {{"online", 1001}}}},
                                R"({"displays":[]})"},
                      PowerCase{
                          "asleepActiveAndGhost", DISPLAYS,
                          R"({"displays":[{"active":true,"asleep":false,"desk":false,"id":1},)"
                          R"({"active":false,"asleep":true,"desk":false,"id":2},)"
                          R"({"active":true,"asleep":false,"desk":true,"id":7}]})"}),
    [](const auto& info) { return info.param.name; });

struct LayoutCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
};

class DeskLayoutE2E : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DeskLayoutE2E, OneLineOfGeometryAndStatusZero) {
    const LayoutCase& c = GetParam();
    auto sim = SimProcess::start(world().dump());
    ASSERT_TRUE(sim.ok()) << sim.error().describe();
    std::vector<std::string> args = {"desk-layout"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = (*sim)->runTrelAx(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Desk, DeskLayoutE2E,
    ::testing::Values(LayoutCase{"defaults",
                                 {},
                                 R"({"columns":[{"height":852,"width":700,"x":16,"y":32}],)"
                                 R"("ok":true,"stack3":[{"height":273,"width":700,"x":16,"y":32},)"
                                 R"({"height":273,"width":700,"x":16,"y":321},)"
                                 R"({"height":273,"width":700,"x":16,"y":610}]})"},
                      LayoutCase{"none", {"--count=0"}, R"({"columns":[],"ok":true,"stack3":[]})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
