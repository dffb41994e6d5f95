// The workspace's read of one pid answers what its listing answers for that pid, field for field,
// in one exchange: the compact read the platform uses, and the JSON form tools may send.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_lifecycle.h"
#include "platform/services.h"
#include "platform/sim/protocol.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/transport.h"
#include "platform/sim/wire.h"
#include "platform/testing/in_process_mac.h"
#include "sim/world/simulator.h"
#include "tests/support/case_names.h"

namespace trel::platform::sim {
namespace {

using nlohmann::json;
using testing::InProcessMac;

struct Listed {
    std::optional<RunningApplication> app;
    std::optional<double> launchDate;
};

bool sameApplication(const RunningApplication& a, const RunningApplication& b) {
    return a.pid == b.pid && a.bundleIdentifier == b.bundleIdentifier &&
           a.localizedName == b.localizedName && a.bundlePath == b.bundlePath &&
           a.executablePath == b.executablePath && a.activationPolicy == b.activationPolicy &&
           a.active == b.active && a.hidden == b.hidden && a.terminated == b.terminated;
}

std::string describe(const std::optional<RunningApplication>& a) {
    if (!a) return "none";
    return json{{"pid", a->pid},
                {"bundleId", a->bundleIdentifier.value_or("-")},
                {"name", a->localizedName.value_or("-")},
                {"bundlePath", a->bundlePath.value_or("-")},
                {"executablePath", a->executablePath.value_or("-")},
                {"policy", static_cast<int>(a->activationPolicy)},
                {"active", a->active},
                {"hidden", a->hidden},
                {"terminated", a->terminated}}
        .dump();
}

struct Case {
    std::string name;
    json apps;
    pid_t pid;
    json controls = json::array();  // control ops sent before the reads
    bool found = true;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PerPidRead : public ::testing::TestWithParam<Case> {};

TEST_P(PerPidRead, AnswersAsTheListing) {
    const Case& c = GetParam();
    json world = {{"apps", c.apps}, {"permissions", {{"accessibility", true}}}};
    auto mac = InProcessMac::fromJSON(world.dump());
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    for (const json& op : c.controls) ASSERT_EQ((*mac)->control(op).value("ok", false), true) << op;

    // The listing's answer for the pid: its first entry of that pid, as the platform finds it.
    Listed listed;
    for (const auto& app : workspace().runningApplications())
        if (app.pid == c.pid && !listed.app) listed.app = app;
    const json listing = (*mac)->control({{"op", OP_WS_APPS}});
    for (const json& entry : listing["apps"])
        if (entry["pid"] == c.pid && !listed.launchDate && entry.contains("launchDate"))
            listed.launchDate = entry["launchDate"].get<double>();
    EXPECT_EQ(listed.app.has_value(), c.found) << "the row is not what it says";

    const uint64_t before = (*mac)->exchanges();
    const auto read = workspace().application(c.pid);
    EXPECT_EQ((*mac)->exchanges(), before + 1) << "one exchange";
    ASSERT_EQ(read.has_value(), listed.app.has_value()) << describe(read);
    if (read) {
        EXPECT_TRUE(sameApplication(*read, *listed.app)) << describe(read) << "\n"
                                                         << describe(listed.app);
    }
    EXPECT_EQ(applicationLifecycle().launchDate(c.pid), listed.launchDate);

    // The JSON form answers the listing's own entry.
    json entry = json::object();
    for (const json& e : listing["apps"])
        if (e["pid"] == c.pid && entry.empty()) entry = {{"app", e}};
    EXPECT_EQ((*mac)->control({{"op", OP_WS_APP}, {"pid", c.pid}}), entry);
}

const json FULL = {{"pid", 501},
                   {"bundleId", "com.example.editor"},
                   {"name", "Editor"},
                   {"bundlePath", "/Applications/Editor.app"},
                   {"executablePath", "/Applications/Editor.app/Contents/MacOS/Editor"},
                   {"launchDate", 1700000000.5}};

json app(json fields) {
    return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PerPidRead,
    ::testing::Values(
        Case{"a running application with every field", {FULL, app({{"pid", 502}})}, 501},
        Case{"the front application",
             {app({{"pid", 502}}), app({{"pid", 503}, {"name", "Front"}, {"front", true}})},
             503},
        Case{"an application behind the front one",
             {app({{"pid", 502}}), app({{"pid", 503}, {"front", true}})},
             502},
        Case{"an application with only its pid", {app({{"pid", 502}})}, 502},
        Case{"a hidden application",
             {app({{"pid", 504}, {"name", "Quiet"}, {"hidden", true}})},
             504},
        Case{"an accessory application",
             {app({{"pid", 505}, {"policy", "accessory"}, {"name", "Menu extra"}})},
             505},
        Case{"a prohibited background process",
             {app({{"pid", 506}, {"policy", "prohibited"}, {"bundleId", "com.example.agent"}})},
             506},
        Case{"an unknown pid", {FULL}, 999, json::array(), false},
        Case{"pid zero", {FULL}, 0, json::array(), false},
        Case{"a negative pid", {FULL}, -501, json::array(), false},
        Case{"an application installed but not running",
             {FULL, app({{"pid", 507}, {"name", "Idle"}, {"running", false}})},
             507,
             json::array(),
             false},
        Case{"an application that quit",
             {FULL, app({{"pid", 508}, {"name", "Gone"}})},
             508,
             {{{"op", "world.quit"}, {"pid", 508}}},
             false},
        Case{"an application launched after the start",
             {FULL, app({{"pid", 509}, {"bundleId", "com.example.late"}, {"running", false}})},
             509,
             {{{"op", "world.launch"}, {"bundleId", "com.example.late"}, {"pid", 509}}}},
        Case{"a pid that an application which quit had, now another's",
             {FULL, app({{"pid", 510}, {"name", "Old"}})},
             510,
             {{{"op", "world.quit"}, {"pid", 510}},
              {{"op", "world.launch"},
               {"pid", 510},
               {"app", {{"pid", 510}, {"name", "New"}, {"launchDate", 1700000100}}}}}}),
    tests::support::CaseName());

// What the record carries, read on its own: the world's fields, texts it lacks left out.
struct RecordCase {
    std::string name;
    json app;
    RunningApplication expected;
    std::optional<double> launchDate;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class PerPidRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(PerPidRecord, CarriesWhatTheWorldSays) {
    const RecordCase& c = GetParam();
    auto mac = InProcessMac::fromJSON(json{{"apps", {c.app}}}.dump());
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    const auto read = workspace().application(c.expected.pid);
    ASSERT_TRUE(read);
    EXPECT_TRUE(sameApplication(*read, c.expected)) << describe(read);
    EXPECT_EQ(applicationLifecycle().launchDate(c.expected.pid), c.launchDate);
}

RunningApplication expected(pid_t pid, std::optional<std::string> bundle,
                            std::optional<std::string> name, ActivationPolicy policy, bool active,
                            bool hidden) {
    RunningApplication r;
    r.pid = pid;
    r.bundleIdentifier = std::move(bundle);
    r.localizedName = std::move(name);
    r.activationPolicy = policy;
    r.active = active;
    r.hidden = hidden;
    return r;
}

RunningApplication withPaths(RunningApplication r, std::string bundlePath, std::string exec) {
    r.bundlePath = std::move(bundlePath);
    r.executablePath = std::move(exec);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PerPidRecord,
    ::testing::Values(RecordCase{"every field, in front",
                                 [] {
                                     json a = FULL;
                                     a["front"] = true;
                                     return a;
                                 }(),
                                 withPaths(expected(501, "com.example.editor", "Editor",
                                                    ActivationPolicy::Regular, true, false),
                                           "/Applications/Editor.app",
                                           "/Applications/Editor.app/Contents/MacOS/Editor"),
                                 1700000000.5},
                      RecordCase{"hidden, accessory, nameless",
                                 {{"pid", 502}, {"hidden", true}, {"policy", "accessory"}},
                                 expected(502, std::nullopt, std::nullopt,
                                          ActivationPolicy::Accessory, false, true),
                                 std::nullopt},
                      RecordCase{
                          "empty texts are none",
                          {{"pid", 503}, {"name", ""}, {"bundleId", ""}, {"policy", "prohibited"}},
                          expected(503, std::nullopt, std::nullopt, ActivationPolicy::Prohibited,
                                   false, false),
                          std::nullopt}),
    tests::support::CaseName());

// A transport that speaks the compact form but finds nobody there: as a Mac on which nothing
// runs, the way the listing answers then.
class AbsentCompactTransport final : public Transport {
  public:
    std::optional<json> exchange(const json&) override { return std::nullopt; }
    bool speaksCompact() const override { return true; }
    std::optional<std::string> exchangeCompact(std::string_view, double) override {
        return std::nullopt;
    }
};

TEST(PerPidReadWithoutSimulator, FindsNothingAsTheListingDoes) {
    SimServices sim(std::make_shared<AbsentCompactTransport>());
    Workspace& ws = *sim.services().workspace;
    EXPECT_TRUE(ws.runningApplications().empty());
    EXPECT_FALSE(ws.application(501).has_value());
    EXPECT_FALSE(sim.applicationLifecycle()->launchDate(501).has_value());
}

TEST(PerPidReadRequest, ThatCannotBeReadIsRefused) {
    auto mac = InProcessMac::fromJSON(json{{"apps", {FULL}}}.dump());
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    auto ask = [&](const std::string& payload) {
        return wire::decodeAXAnswer((*mac)->simulator().handleCompact(payload, {}));
    };
    const std::string op(1, static_cast<char>(wire::Op::App));
    wire::Writer pid(false);
    pid.svarint(501);
    const std::string whole = op + pid.take();
    auto found = ask(whole);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->error, AXError::Success);
    EXPECT_TRUE(found->hasValue);
    // A pid beyond a process id's range is nobody's, though it wraps to one.
    for (int64_t beyond : {(int64_t{1} << 32) + 501, -(int64_t{1} << 32) + 501}) {
        wire::Writer far(false);
        far.svarint(beyond);
        auto none = ask(op + far.take());
        ASSERT_TRUE(none);
        EXPECT_EQ(none->error, AXError::Success);
        EXPECT_FALSE(none->hasValue) << beyond;
        EXPECT_EQ((*mac)->control({{"op", OP_WS_APP}, {"pid", beyond}}), json::object()) << beyond;
    }
    for (const std::string& bad : {op, whole + "x", op + "\xff"}) {
        auto refused = ask(bad);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->error, AXError::IllegalArgument);
        EXPECT_FALSE(refused->hasValue);
    }
}

}  // namespace
}  // namespace trel::platform::sim
