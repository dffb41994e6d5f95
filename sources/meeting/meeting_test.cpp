#include "sources/meeting/meeting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::LocalSourceWorld;

constexpr pid_t SELF = 4242;
constexpr pid_t PARENT = 500;
constexpr const char* DESKTOP = "ai.trel.desktop";

struct ExcludeCase {
    const char* name;
    std::vector<std::string> args;
    std::set<int32_t> excluded;
};

class MeetingExcludeTest : public ::testing::TestWithParam<ExcludeCase> {};

TEST_P(MeetingExcludeTest, Pids) {
    EXPECT_EQ(meetingExcludedPids(SELF, PARENT, GetParam().args), GetParam().excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeetingExcludeTest,
    ::testing::Values(
        ExcludeCase{"none", {}, {SELF, PARENT}},
        ExcludeCase{"two_numbers_an_empty_piece_and_a_word",
                    {"--exclude-pids=12,,x,34"},
                    {SELF, PARENT, 12, 34}},
        ExcludeCase{"given_twice", {"--exclude-pids=7", "--exclude-pids=8,"}, {SELF, PARENT, 7, 8}},
        ExcludeCase{"negative_read_as_32_bit", {"--exclude-pids=-3"}, {SELF, PARENT, -3}},
        ExcludeCase{"beyond_32_bits_and_signs_skipped",
                    {"--exclude-pids=4294967296,+9,2147483647, 5"},
                    {SELF, PARENT, 2147483647}},
        ExcludeCase{
            "other_arguments_ignored", {"--exclude=9", "--exclude-pids", "9"}, {SELF, PARENT}}),
    [](const auto& info) { return std::string(info.param.name); });

json app(int pid, const char* bundle, const char* name, bool front = false) {
    json a = {{"pid", pid}, {"bundleId", bundle}, {"name", name}, {"running", true}};
    if (front) a["front"] = true;
    return a;
}

json baseApps() {
    return json::array({app(PARENT, DESKTOP, "Trel"), app(600, "us.zoom.xos", "zoom.us", true)});
}

json capturing(uint32_t id, json pid, json bundle) {
    json p = {{"id", id}, {"pid", std::move(pid)}, {"input", true}};
    if (!bundle.is_null()) p["bundleId"] = std::move(bundle);
    return p;
}

json meetingWorld(const json& patch) {
    json w = testing::worldWith({{"apps", baseApps()}, {"permissions", {{"screen", true}}}});
    w.merge_patch(patch);
    return w;
}

json reply(const json& patch, const std::vector<std::string>& args = {}) {
    LocalSourceWorld world(meetingWorld(patch));
    EXPECT_TRUE(world.ready());
    if (!world.ready()) return nullptr;
    return meetingReply(SELF, PARENT, args);
}

TEST(Meeting, ListsOtherCapturingProcessesOnFourteen) {
    json processes = json::array({
        capturing(300, SELF, "ai.trel.ax"),
        capturing(301, PARENT, "com.example.parent-pid"),
        capturing(302, 9001, "com.example.flagged"),
        capturing(303, 700, DESKTOP),
        capturing(304, 701, "ai.trel.desktop.helper"),
        capturing(305, 702, "ai.trel.desktopx"),
        capturing(306, 77, nullptr),
        capturing(307, 78, ""),
        capturing(308, "unreadable", "com.example.no-pid"),
        capturing(309, 79, "unreadable"),
        {{"id", 310}, {"pid", 80}, {"bundleId", "com.example.idle"}, {"input", false}},
        {{"id", 311}, {"pid", 81}, {"bundleId", "com.example.unread"}, {"input", "unreadable"}},
        {{"id", 312}, {"pid", 82}, {"bundleId", "com.example.absent"}, {"input", "absent"}},
        capturing(313, 600, "us.zoom.xos"),
        capturing(314, "unreadable", nullptr),
    });
    json r = reply({{"media", {{"processes", processes}}}}, {"--exclude-pids=9001"});
    EXPECT_EQ(r["mic"], json({{"device", false},
                              {"other", true},
                              {"apps",
                               {"ai.trel.desktopx", "pid:77", "pid:78", "com.example.no-pid",
                                "pid:79", "us.zoom.xos", "pid:0"}}}));
}

TEST(Meeting, AnUnknownParentSkipsNoBundle) {
    json processes = json::array({capturing(300, 700, DESKTOP)});
    json w = {{"media", {{"processes", processes}}},
              {"apps", json::array({app(600, "us.zoom.xos", "zoom.us", true)})}};
    json r = reply(w);
    EXPECT_EQ(r["mic"]["apps"], json({DESKTOP}));
}

TEST(Meeting, KeepsTheFirstEightOfTen) {
    json processes = json::array();
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) {
        names.push_back("com.example.app" + std::to_string(i));
        processes.push_back(capturing(300 + i, 800 + i, names.back()));
    }
    json r = reply({{"media", {{"processes", processes}}}});
    EXPECT_EQ(r["mic"]["other"], true);
    EXPECT_EQ(r["mic"]["apps"], json(std::vector<std::string>(names.begin(), names.begin() + 8)));
}

TEST(Meeting, ThirteenHasNoProcessList) {
    json w = {{"clock", {{"osVersion", "13.6"}}},
              {"media",
               {{"processes", {capturing(300, 800, "com.example.app")}},
                {"devices", {{{"id", 80}, {"inputStreams", 1}, {"running", true}}}}}}};
    EXPECT_EQ(reply(w)["mic"], json({{"device", true}, {"other", nullptr}}));
}

TEST(Meeting, FourteenWithNothingCapturingWhileADeviceRuns) {
    json w = {{"media", {{"devices", {{{"id", 80}, {"inputStreams", 1}, {"running", true}}}}}}};
    EXPECT_EQ(reply(w)["mic"], json({{"device", true}, {"other", false}, {"apps", json::array()}}));
}

struct DeviceCase {
    const char* name;
    json devices;
    bool running;
};

class MeetingDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(MeetingDeviceTest, Flag) {
    json r = reply({{"media", {{"devices", GetParam().devices}}}});
    EXPECT_EQ(r["mic"]["device"], GetParam().running) << r.dump();
}

json device(uint32_t id, json streams, json running) {
    return {{"id", id}, {"inputStreams", std::move(streams)}, {"running", std::move(running)}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeetingDeviceTest,
    ::testing::Values(
        DeviceCase{"none", json::array(), false},
        DeviceCase{"list_unreadable", "unreadable", false},
        DeviceCase{"running_input", json::array({device(80, 2, true)}), true},
        DeviceCase{"output_only_running", json::array({device(80, 0, true)}), false},
        DeviceCase{"input_not_running", json::array({device(80, 1, false)}), false},
        DeviceCase{"streams_unreadable", json::array({device(80, "unreadable", true)}), false},
        DeviceCase{"flag_unreadable", json::array({device(80, 1, "unreadable")}), false},
        DeviceCase{"flag_absent", json::array({device(80, 1, "absent")}), false},
        DeviceCase{"second_counts", json::array({device(80, 0, true), device(81, 1, true)}), true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CameraCase {
    const char* name;
    json media;
    json camera;
};

class MeetingCameraTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(MeetingCameraTest, InUse) {
    EXPECT_EQ(reply({{"media", GetParam().media}})["camera"], GetParam().camera);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeetingCameraTest,
    ::testing::Values(
        CameraCase{"no_cameras", json::object(), false},
        CameraCase{"list_unreadable", {{"cameras", "unreadable"}}, nullptr},
        CameraCase{"ids_unreadable",
                   {{"cameras", {{{"id", 90}, {"running", true}}}}, {"cameraIds", "unreadable"}},
                   nullptr},
        CameraCase{"idle_and_unreadable",
                   {{"cameras",
                     {{{"id", 90}, {"running", false}}, {{"id", 91}, {"running", "unreadable"}}}}},
                   false},
        CameraCase{"second_running",
                   {{"cameras",
                     {{{"id", 90}, {"running", "unreadable"}}, {{"id", 91}, {"running", true}}}}},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Events around the world's now, 2026-03-07T09:30:00-05:00.
json event(const char* start, const char* end, json extra = json::object()) {
    json e = {{"id", "e"},
              {"calendar", "cal-work"},
              {"title", "Call"},
              {"start", std::string("2026-03-07T") + start + "-05:00"},
              {"end", std::string("2026-03-07T") + end + "-05:00"}};
    e.update(extra);
    return e;
}

const json ANA = {{"name", "Ana"}, {"status", 2}};

struct CalendarCase {
    const char* name;
    json event;
    bool current;
};

class MeetingCalendarTest : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(MeetingCalendarTest, Current) {
    json r = reply({{"eventStore", {{"events", json::array({GetParam().event})}}}});
    EXPECT_EQ(r["calendar"], json({{"access", "granted"}, {"current", GetParam().current}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MeetingCalendarTest,
    ::testing::Values(
        CalendarCase{"running_with_attendee", event("09:00:00", "10:00:00", {{"attendees", {ANA}}}),
                     true},
        CalendarCase{"running_without_attendee_or_link", event("09:00:00", "10:00:00"), false},
        CalendarCase{
            "link_in_notes_any_case",
            event("09:00:00", "10:00:00", {{"notes", "Join: HTTPS://US02WEB.ZOOM.US/j/1"}}), true},
        CalendarCase{
            "link_in_url",
            event("09:00:00", "10:00:00", {{"url", "https://meet.google.com/abc-defg-hij"}}), true},
        CalendarCase{"link_in_location",
                     event("09:00:00", "10:00:00",
                           {{"location", "https://teams.microsoft.com/l/meetup-join/1"}}),
                     true},
        CalendarCase{"starts_at_now", event("09:30:00", "10:00:00", {{"attendees", {ANA}}}), true},
        CalendarCase{"starts_in_thirty_seconds",
                     event("09:30:30", "10:00:00", {{"attendees", {ANA}}}), false},
        CalendarCase{"ends_at_now", event("09:00:00", "09:30:00", {{"attendees", {ANA}}}), false},
        CalendarCase{"all_day",
                     event("09:00:00", "10:00:00", {{"allDay", true}, {"attendees", {ANA}}}),
                     false},
        CalendarCase{"cancelled",
                     event("09:00:00", "10:00:00", {{"status", 3}, {"attendees", {ANA}}}), false},
        CalendarCase{"declined_by_me",
                     event("09:00:00", "10:00:00",
                           {{"attendees", {ANA, {{"name", "Me"}, {"status", 3}, {"me", true}}}}}),
                     false},
        CalendarCase{"accepted_by_me",
                     event("09:00:00", "10:00:00",
                           {{"attendees", {{{"name", "Me"}, {"status", 2}, {"me", true}}}}}),
                     true},
        CalendarCase{
            "declined_by_someone_else",
            event("09:00:00", "10:00:00", {{"attendees", {{{"name", "Bo"}, {"status", 3}}}}}),
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Meeting, CalendarAccessOtherThanGrantedIsNotCurrent) {
    json r = reply({{"eventStore",
                     {{"status", {{"events", 2}}},
                      {"events", {event("09:00:00", "10:00:00", {{"attendees", {ANA}}})}}}}});
    EXPECT_EQ(r["calendar"], json({{"access", "denied"}, {"current", false}}));
}

json window(int number, int pid, json title, json extra = json::object()) {
    json w = {{"number", number},
              {"pid", pid},
              {"title", std::move(title)},
              {"bounds", {0, 0, 100, 100}}};
    w.update(extra);
    return w;
}

TEST(Meeting, WindowsOfOthersWithTitles) {
    json windows = json::array({
        window(1, 600, "  Zoom Meeting \n", {{"owner", "zoom.us"}, {"layer", 0}}),
        window(2, SELF, "mine"),
        window(3, PARENT, "the desktop app"),
        window(4, 9001, "flagged"),
        window(5, 600, "   "),
        window(6, 601, std::string(200, 'w'), {{"owner", nullptr}, {"layer", 3}}),
        window(7, 602, "no layer", {{"owner", "Other"}, {"layer", nullptr}}),
        window(8, 603, "off screen", {{"onScreen", false}}),
    });
    json r = reply({{"windowServer", {{"windows", windows}}}}, {"--exclude-pids=9001"});
    // The window server puts higher layers first.
    EXPECT_EQ(r["windows"], json({{{"app", ""}, {"title", std::string(160, 'w')}, {"layer", 3}},
                                  {{"app", "zoom.us"}, {"title", "Zoom Meeting"}, {"layer", 0}},
                                  {{"app", "Other"}, {"title", "no layer"}, {"layer", 0}}}));
}

TEST(Meeting, StopsAtEightyWindows) {
    json windows = json::array();
    for (int i = 0; i < 90; ++i)
        windows.push_back(window(100 + i, 700 + i, "w" + std::to_string(i)));
    json r = reply({{"windowServer", {{"windows", windows}}}});
    ASSERT_EQ(r["windows"].size(), 80u);
}

TEST(Meeting, TheWholeReply) {
    json r = reply(json::object());
    EXPECT_EQ(r, json({{"ok", true},
                       {"mic", {{"device", false}, {"other", false}, {"apps", json::array()}}},
                       {"camera", false},
                       {"calendar", {{"access", "granted"}, {"current", false}}},
                       {"front", "zoom.us"},
                       {"frontBundle", "us.zoom.xos"},
                       {"windows", json::array()}}));
}

TEST(Meeting, NoFrontApplication) {
    json r = reply({{"apps", json::array({app(PARENT, DESKTOP, "Trel")})}});
    EXPECT_EQ(r["front"], "");
    EXPECT_EQ(r["frontBundle"], "");
}

}  // namespace
}  // namespace trel::sources
