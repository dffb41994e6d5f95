// meeting and the Maps ops as whole trel-ax processes against trel-sim: the test process is the
// parent, as the desktop app is, so its pid and bundle id are what meeting leaves out.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
namespace support = trel::tests::support;

json world(const char* osVersion = "14.2") {
    const int parent = static_cast<int>(::getpid());
    return {
        {"clock", {{"now", "2026-03-07T09:30:00-05:00"}, {"osVersion", osVersion}}},
        {"apps",
         {{{"pid", parent}, {"bundleId", "ai.trel.desktop"}, {"name", "Trel"}},
          {{"pid", 600}, {"bundleId", "us.zoom.xos"}, {"name", "zoom.us"}, {"front", true}}}},
        {"permissions", {{"screen", true}}},
        {"eventStore",
         {{"status", {{"events", 3}}},
          {"calendars", {{{"id", "w"}, {"title", "Work"}, {"kind", "calendar"}}}},
          {"events",
           {{{"id", "e1"},
             {"calendar", "w"},
             {"title", "Weekly"},
             {"start", "2026-03-07T09:00:00-05:00"},
             {"end", "2026-03-07T10:00:00-05:00"},
             {"url", "https://zoom.us/j/123"}}}}}},
        {"media",
         {{"processes",
           {{{"id", 300}, {"pid", 600}, {"bundleId", "us.zoom.xos"}, {"input", true}},
            {{"id", 301}, {"pid", 601}, {"bundleId", "ai.trel.desktop.helper"}, {"input", true}},
            {{"id", 302}, {"pid", 602}, {"bundleId", "com.example.recorder"}, {"input", true}}}},
          {"devices", {{{"id", 80}, {"inputStreams", 1}, {"running", true}}}},
          {"cameras", {{{"id", 90}, {"running", true}}}}}},
        {"windowServer",
         {{"windows",
           {{{"number", 1},
             {"pid", 600},
             {"owner", "zoom.us"},
             {"title", "Zoom Meeting"},
             {"bounds", {0, 0, 800, 600}}},
            {{"number", 2},
             {"pid", parent},
             {"owner", "Trel"},
             {"title", "Trel"},
             {"bounds", {0, 0, 400, 300}}}}}}},
        {"places",
         {{"geocoder",
           {{{"text", "Berlin Mitte"},
             {"placemarks", {{{"latitude", 52.52}, {"longitude", 13.405}}}},
             {"delayMs", 150}}}},
          {"search",
           {{{"query", "coffee"},
             {"items",
              {{{"name", "Kaffee"},
                {"latitude", 52.52},
                {"longitude", 13.405},
                {"title", "Alexanderplatz 1, Berlin"},
                {"category", "MKPOICategoryCafe"}}}},
             {"delayMs", 150}}}}}}};
}

class MeetingE2E : public ::testing::Test {
  protected:
    void SetUp() override { start(world()); }
    void start(const json& w) {
        auto sim = support::SimProcess::start(w.dump());
        ASSERT_TRUE(sim) << sim.error().describe();
        sim_ = std::move(*sim);
    }
    json run(const std::vector<std::string>& args, const json& input = nullptr) {
        support::RunOptions options;
        if (!input.is_null()) options.stdinText = input.dump();
        auto result = sim_->runTrelAx(args, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "one line: " << result.out;
        return json::parse(result.out, nullptr, false);
    }

    std::unique_ptr<support::SimProcess> sim_;
};

TEST_F(MeetingE2E, ReportsTheCallAndLeavesTheDesktopAppOut) {
    json reply = run({"meeting", "--exclude-pids=602,nope"});
    EXPECT_EQ(reply,
              json({{"ok", true},
                    {"mic", {{"device", true}, {"other", true}, {"apps", {"us.zoom.xos"}}}},
                    {"camera", true},
                    {"calendar", {{"access", "granted"}, {"current", true}}},
                    {"front", "zoom.us"},
                    {"frontBundle", "us.zoom.xos"},
                    {"windows", {{{"app", "zoom.us"}, {"title", "Zoom Meeting"}, {"layer", 0}}}}}));
}

TEST_F(MeetingE2E, BeforeFourteenTheMicrophoneHasNoProcessList) {
    start(world("13.6"));
    if (HasFatalFailure()) return;
    json reply = run({"meeting"});
    EXPECT_EQ(reply["mic"], json({{"device", true}, {"other", nullptr}})) << reply.dump();
    EXPECT_EQ(reply["camera"], true);
}

TEST_F(MeetingE2E, MapsSearchWaitsForTheGeocoderThenTheSearch) {
    json reply =
        run({"localsource", "maps_search"}, {{"query", "coffee"}, {"near", "Berlin Mitte"}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"places",
                            {{{"name", "Kaffee"},
                              {"address", "Alexanderplatz 1, Berlin"},
                              {"latitude", 52.52},
                              {"longitude", 13.405},
                              {"category", "Cafe"},
                              {"distance_km", 0.0}}}},
                           {"total", 1},
                           {"truncated", false}}));
}

TEST_F(MeetingE2E, MapsOpenHandsTheLinkToTheWorkspace) {
    json reply = run({"localsource", "maps_open"}, {{"destination", "Alexanderplatz"}});
    EXPECT_EQ(reply, json({{"ok", true},
                           {"opened", "maps://?daddr=Alexanderplatz&dirflg=d"},
                           {"kind", "directions"}}));
    auto entries = sim_->control().journal(0);
    ASSERT_TRUE(entries);
    int opened = 0;
    for (const auto& e : *entries)
        if (e.value("kind", "") == "openURL" && e["url"] == reply["opened"]) ++opened;
    EXPECT_EQ(opened, 1);
}

}  // namespace
