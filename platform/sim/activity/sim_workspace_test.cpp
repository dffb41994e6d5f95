// The workspace's read of one pid answers what its listing answers for that pid, field for field,
// in one exchange: the compact read the platform uses, and the JSON form tools may send.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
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

// The application the user works in, read in one exchange: what the two reads it stands for
// find, the system-wide element's focused application and then that pid's first entry in the
// listing.
struct FocusCase {
    std::string name;
    json world;
    json controls = json::array();  // control ops sent before the reads
    std::optional<pid_t> found;     // what the row shows (checked against the two reads)
};

void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << c.name;
}

// The simulator spoken to in JSON only, as a transport without the compact form is.
class JsonOnlyTransport final : public Transport {
  public:
    explicit JsonOnlyTransport(trel::sim::Simulator& sim) : sim_(sim) {}
    std::optional<json> exchange(const json& request) override {
        return sim_.handle(request, trel::sim::Peer{::getpid()});
    }

  private:
    trel::sim::Simulator& sim_;
};

class FocusedApplicationRead : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusedApplicationRead, AnswersAsTheFocusReadAndTheListing) {
    const FocusCase& c = GetParam();
    json world = c.world;
    if (!world.contains("permissions")) world["permissions"] = {{"accessibility", true}};
    auto mac = InProcessMac::fromJSON(world.dump());
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    for (const json& op : c.controls) ASSERT_EQ((*mac)->control(op).value("ok", false), true) << op;

    const AXElement systemWide = AXElement::systemWide();
    const auto focus = ax().copyAttributeValue(systemWide, "AXFocusedApplication");
    std::optional<RunningApplication> listed;
    json entry = json::object();
    if (const AXElement* e = focus.ok() ? focus.value.element() : nullptr; e && e->pid() >= 1) {
        for (const auto& app : workspace().runningApplications())
            if (app.pid == e->pid() && !listed) listed = app;
        const json listing = (*mac)->control({{"op", OP_WS_APPS}});
        for (const json& l : listing["apps"])
            if (l["pid"] == e->pid() && entry.empty()) entry = l;
    }
    EXPECT_EQ(listed ? std::optional<pid_t>(listed->pid) : std::nullopt, c.found)
        << "the row is not what it says";

    const uint64_t before = (*mac)->exchanges();
    const auto read = workspace().focusedApplication();
    EXPECT_EQ((*mac)->exchanges(), before + 1) << "one exchange";
    ASSERT_EQ(read.has_value(), listed.has_value()) << describe(read);
    if (read) {
        EXPECT_TRUE(sameApplication(*read, *listed)) << describe(read) << "\n" << describe(listed);
    }

    // Over a transport without the compact form, the two reads themselves give the same.
    {
        SimServices jsonOnly(std::make_shared<JsonOnlyTransport>((*mac)->simulator()));
        const Services previous = install(jsonOnly.services());
        const auto twoReads = workspace().focusedApplication();
        install(previous);
        ASSERT_EQ(twoReads.has_value(), listed.has_value()) << describe(twoReads);
        if (twoReads) {
            EXPECT_TRUE(sameApplication(*twoReads, *listed)) << describe(twoReads);
        }
    }

    // The JSON form answers the read's own answer, with the listing's entry beside it.
    json expected = (*mac)->control(
        {{"op", OP_AX_GET}, {"e", {0, 0}}, {"t", 0.15}, {"a", "AXFocusedApplication"}});
    if (!entry.empty()) expected["app"] = entry;
    EXPECT_EQ(
        (*mac)->control(
            {{"op", OP_AX_GET_APP}, {"e", {0, 0}}, {"t", 0.15}, {"a", "AXFocusedApplication"}}),
        expected);
}

json inFront(json fields) {
    fields["front"] = true;
    return fields;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FocusedApplicationRead,
    ::testing::Values(
        FocusCase{"the front application, every field",
                  {{"apps", json::array({app({{"pid", 502}}), inFront(FULL)})}},
                  json::array(),
                  501},
        FocusCase{"accessibility names another application than the front one",
                  {{"apps", json::array({app({{"pid", 502}, {"name", "Named"}}),
                                         inFront(app({{"pid", 503}}))})},
                   {"axFront", 502}},
                  json::array(),
                  502},
        FocusCase{"the focus names an accessory application",
                  {{"apps", json::array({app({{"pid", 505}, {"policy", "accessory"}}),
                                         inFront(app({{"pid", 503}}))})},
                   {"axFront", 505}},
                  json::array(),
                  505},
        FocusCase{"a hidden application in front",
                  {{"apps", json::array({inFront(app({{"pid", 504}, {"hidden", true}}))})}},
                  json::array(),
                  504},
        FocusCase{"an unresponsive application in front: the focus read does not reach it",
                  {{"apps", json::array({inFront(app({{"pid", 506}, {"unresponsive", true}}))})}},
                  json::array(),
                  506},
        FocusCase{"the application of pid 1 in front",
                  {{"apps", json::array({inFront(app({{"pid", 1}, {"name", "First"}}))})}},
                  json::array(),
                  1},
        FocusCase{"no focused application",
                  {{"apps", json::array({inFront(app({{"pid", 502}}))})}, {"axFront", 0}},
                  json::array(),
                  std::nullopt},
        FocusCase{"no application at all", {{"apps", json::array()}}, json::array(), std::nullopt},
        FocusCase{"not trusted for accessibility",
                  {{"apps", json::array({inFront(app({{"pid", 502}}))})},
                   {"permissions", {{"accessibility", false}}}},
                  json::array(),
                  std::nullopt},
        FocusCase{"another application brought to the front",
                  {{"apps", json::array({inFront(app({{"pid", 502}})), app({{"pid", 503}})})}},
                  {{{"op", "world.front"}, {"pid", 503}}},
                  503},
        FocusCase{"the front application quit",
                  {{"apps", json::array({app({{"pid", 502}}), inFront(app({{"pid", 508}}))})}},
                  {{{"op", "world.quit"}, {"pid", 508}}},
                  std::nullopt},
        FocusCase{
            "a pid that an application which quit had, now another's in front",
            {{"apps", json::array({app({{"pid", 502}}), app({{"pid", 510}, {"name", "Old"}})})}},
            {{{"op", "world.quit"}, {"pid", 510}},
             {{"op", "world.launch"},
              {"pid", 510},
              {"front", true},
              {"app", {{"pid", 510}, {"name", "New"}, {"launchDate", 1700000100}}}}},
            510}),
    tests::support::CaseName());

// The get-app op on its own, as any element read: the pair of the value and its application.
TEST(FocusedApplicationRequest, PairsTheValueWithItsApplication) {
    auto mac = InProcessMac::fromJSON(json{
        {"apps", {[] {
             json a = inFront(FULL);
             a["children"] = {{{"id", "w"}, {"role", "AXWindow"}}};
             return a;
         }()}},
        {"permissions",
         {{"accessibility", true}}}}.dump());
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    auto ask = [&](const AXElement& e, std::string_view attribute, const std::string& tail = {}) {
        wire::Writer w(false);
        w.axHeader(wire::Op::GetApp, e, 0.15);
        w.text(attribute);
        return wire::decodeAXAnswer((*mac)->simulator().handleCompact(w.take() + tail, {}));
    };
    const AXValue record = [&] {
        wire::Writer w(false);
        w.u8(static_cast<uint8_t>(wire::Op::App));
        w.svarint(501);
        return wire::decodeAXAnswer((*mac)->simulator().handleCompact(w.take(), {}))->value;
    }();
    ASSERT_NE(record.dictionary(), nullptr);

    auto focused = ask(AXElement::systemWide(), "AXFocusedApplication");
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->error, AXError::Success);
    EXPECT_EQ(focused->value, AXValue(AXArray{AXElement::application(501), record}));

    // A value that is no element has no application.
    auto role = ask(AXElement::systemWide(), "AXRole");
    ASSERT_TRUE(role);
    EXPECT_EQ(role->value, AXValue(AXArray{AXValue("AXSystemWide"), AXValue()}));

    // An element of the application: its application's record.
    const auto window = (*mac)->control({{"op", "world.element"}, {"element", "w"}})["ref"];
    ASSERT_TRUE(window.is_array()) << window;
    auto parent = ask(AXElement(window[0].get<pid_t>(), window[1].get<uint64_t>()), "AXParent");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->value, AXValue(AXArray{AXElement::application(501), record}));

    // A failed read answers its error alone.
    auto missing = ask(AXElement::systemWide(), "AXNothing");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->error, AXError::Success);
    EXPECT_FALSE(missing->hasValue);

    auto trailing = ask(AXElement::systemWide(), "AXFocusedApplication", "x");
    ASSERT_TRUE(trailing);
    EXPECT_EQ(trailing->error, AXError::IllegalArgument);
    wire::Writer bare(false);
    bare.axHeader(wire::Op::GetApp, AXElement::systemWide(), 0.15);
    auto noAttribute = wire::decodeAXAnswer((*mac)->simulator().handleCompact(bare.take(), {}));
    ASSERT_TRUE(noAttribute);
    EXPECT_EQ(noAttribute->error, AXError::IllegalArgument);
}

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

// Answers every compact request with the same bytes.
class FixedAnswerTransport final : public Transport {
  public:
    explicit FixedAnswerTransport(std::string answer) : answer_(std::move(answer)) {}
    std::optional<json> exchange(const json&) override { return std::nullopt; }
    bool speaksCompact() const override { return true; }
    std::optional<std::string> exchangeCompact(std::string_view request, double) override {
        requests.emplace_back(request);
        return answer_;
    }
    std::vector<std::string> requests;

  private:
    std::string answer_;
};

// A record entry as the wire carries it: the key and the value.
struct Entry {
    std::string key;
    AXValue value;
};

// Answers the simulator never writes, and some it does: each is read as the value it is.
struct AnswerCase {
    std::string name;
    std::function<std::string()> answer;
    std::optional<RunningApplication> expected;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// The answer: success, and the pair of `first` and a record of `entries` in their order (none
// when absent), written with or without the frame's tables.
std::string pairAnswer(const AXValue& first, const std::optional<std::vector<Entry>>& entries,
                       bool intern = false, const std::string& tail = {}) {
    wire::Writer w(intern);
    w.svarint(0);
    w.u8(1);
    const size_t pair = w.beginContainer(wire::Tag::Array);
    w.value(first);
    if (entries) {
        const size_t record = w.beginContainer(wire::Tag::Dict);
        for (const Entry& e : *entries) {
            w.text(e.key);
            w.value(e.value);
        }
        w.endContainer(record, entries->size());
    } else {
        w.value(AXValue());
    }
    w.endContainer(pair, 2);
    return w.take() + tail;
}

std::vector<Entry> editor(pid_t pid) {
    return {{"active", AXValue::boolean(true)},
            {"bundleId", "com.example.editor"},
            {"bundlePath", "/Applications/Editor.app"},
            {"executablePath", "/Applications/Editor.app/Contents/MacOS/Editor"},
            {"hidden", AXValue::boolean(false)},
            {"launchDate", AXValue::floating(1700000000.5)},
            {"name", "Editor"},
            {"pid", AXValue::integer(pid)},
            {"policy", "regular"}};
}

RunningApplication editorApp(pid_t pid) {
    RunningApplication r = withPaths(
        expected(pid, "com.example.editor", "Editor", ActivationPolicy::Regular, true, false),
        "/Applications/Editor.app", "/Applications/Editor.app/Contents/MacOS/Editor");
    return r;
}

std::vector<Entry> with(std::vector<Entry> entries, std::vector<Entry> more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

std::vector<Entry> without(std::vector<Entry> entries, const std::string& key) {
    std::erase_if(entries, [&](const Entry& e) { return e.key == key; });
    return entries;
}

class FocusedAnswerBytes : public ::testing::TestWithParam<AnswerCase> {};

// The rows whose answers have a shape the simulator never writes: the platform reads them as
// values; the others straight into the application.
const std::set<std::string> READ_AS_VALUES = {"texts and keys by reference",
                                              "an entry of another kind is passed over",
                                              "a pid as a whole float",
                                              "a pid as a Boolean reads 1",
                                              "a record that is no dictionary",
                                              "a value that is no element",
                                              "not a pair",
                                              "a value that is no array",
                                              "bytes after the answer",
                                              "bytes after an answer without a record",
                                              "cut short",
                                              "nothing at all"};

TEST_P(FocusedAnswerBytes, ReadAsTheValueTheyAre) {
    const AnswerCase& c = GetParam();
    const std::string answer = c.answer();
    const FocusedRead direct = readFocusedAnswer(answer);
    EXPECT_EQ(direct.read, READ_AS_VALUES.count(c.name) == 0);
    if (direct.read) {
        ASSERT_EQ(direct.app.has_value(), c.expected.has_value()) << describe(direct.app);
        if (direct.app) {
            EXPECT_TRUE(sameApplication(*direct.app, *c.expected)) << describe(direct.app);
        }
    }
    SimServices sim(std::make_shared<FixedAnswerTransport>(answer));
    const auto read = sim.services().workspace->focusedApplication();
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << describe(read);
    if (read) {
        EXPECT_TRUE(sameApplication(*read, *c.expected)) << describe(read);
    }
}

const AXValue APP_501 = AXElement::application(501);

INSTANTIATE_TEST_SUITE_P(
    Rows, FocusedAnswerBytes,
    ::testing::Values(
        AnswerCase{"every field", [] { return pairAnswer(APP_501, editor(501)); }, editorApp(501)},
        AnswerCase{"the fields in another order",
                   [] {
                       auto entries = editor(501);
                       std::reverse(entries.begin(), entries.end());
                       return pairAnswer(APP_501, entries);
                   },
                   editorApp(501)},
        AnswerCase{"texts and keys by reference",
                   [] {
                       return pairAnswer(APP_501,
                                         with(without(editor(501), "bundleId"),
                                              {{"bundleId", "Editor"}, {"name", "Editor"}}),
                                         true);
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.bundleIdentifier = "Editor";
                       return r;
                   }()},
        AnswerCase{"a key given twice takes its last value",
                   [] {
                       return pairAnswer(APP_501,
                                         with(editor(501), {{"name", "Later"},
                                                            {"hidden", AXValue::boolean(true)},
                                                            {"policy", "accessory"}}));
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.localizedName = "Later";
                       r.hidden = true;
                       r.activationPolicy = ActivationPolicy::Accessory;
                       return r;
                   }()},
        AnswerCase{"a text that is no text is none",
                   [] {
                       return pairAnswer(APP_501, with(editor(501), {{"name", AXValue::integer(7)},
                                                                     {"bundleId", AXValue()}}));
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.localizedName.reset();
                       r.bundleIdentifier.reset();
                       return r;
                   }()},
        AnswerCase{"a flag that is no Boolean is false",
                   [] {
                       return pairAnswer(
                           APP_501,
                           with(editor(501), {{"active", AXValue::integer(1)}, {"hidden", "yes"}}));
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.active = false;
                       return r;
                   }()},
        AnswerCase{"empty texts stay empty",
                   [] {
                       return pairAnswer(APP_501, with(editor(501), {{"name", ""}}));
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.localizedName = "";
                       return r;
                   }()},
        AnswerCase{"an unknown policy is regular",
                   [] {
                       return pairAnswer(APP_501, with(editor(501), {{"policy", "odd"}}));
                   },
                   editorApp(501)},
        AnswerCase{"a prohibited process",
                   [] {
                       return pairAnswer(APP_501, with(editor(501), {{"policy", "prohibited"}}));
                   },
                   [] {
                       RunningApplication r = editorApp(501);
                       r.activationPolicy = ActivationPolicy::Prohibited;
                       return r;
                   }()},
        AnswerCase{"an entry of another kind is passed over",
                   [] {
                       return pairAnswer(
                           APP_501,
                           with(editor(501), {{"extra", AXValue(AXArray{AXValue::integer(1),
                                                                        AXValue::integer(2)})}}));
                   },
                   editorApp(501)},
        AnswerCase{
            "a pid as a whole float",
            [] {
                return pairAnswer(APP_501, with(editor(501), {{"pid", AXValue::floating(501.0)}}));
            },
            editorApp(501)},
        AnswerCase{"a pid as a Boolean reads 1",
                   [] {
                       return pairAnswer(AXElement::application(1),
                                         with(editor(501), {{"pid", AXValue::boolean(true)}}));
                   },
                   editorApp(1)},
        AnswerCase{"a pid as a text",
                   [] {
                       return pairAnswer(APP_501, with(editor(501), {{"pid", "501"}}));
                   },
                   std::nullopt},
        AnswerCase{"a record without a pid",
                   [] { return pairAnswer(APP_501, without(editor(501), "pid")); }, std::nullopt},
        AnswerCase{"a record of another pid", [] { return pairAnswer(APP_501, editor(502)); },
                   std::nullopt},
        AnswerCase{"a pid of zero", [] { return pairAnswer(AXElement::application(0), editor(0)); },
                   std::nullopt},
        AnswerCase{"a pid beyond a process id",
                   [] {
                       return pairAnswer(
                           APP_501, with(editor(501),
                                         {{"pid", AXValue::integer((int64_t{1} << 32) + 501)}}));
                   },
                   std::nullopt},
        AnswerCase{"no record", [] { return pairAnswer(APP_501, std::nullopt); }, std::nullopt},
        AnswerCase{"a record that is no dictionary",
                   [] {
                       wire::Writer w(false);
                       w.svarint(0);
                       w.u8(1);
                       w.value(AXValue(AXArray{APP_501, AXValue(AXArray{AXValue::integer(501)})}));
                       return w.take();
                   },
                   std::nullopt},
        AnswerCase{"a value that is no element",
                   [] { return pairAnswer("AXApplication", editor(501)); }, std::nullopt},
        AnswerCase{"not a pair",
                   [] {
                       wire::Writer w(false);
                       w.svarint(0);
                       w.u8(1);
                       w.value(AXValue(AXArray{APP_501}));
                       return w.take();
                   },
                   std::nullopt},
        AnswerCase{"a value that is no array",
                   [] { return wire::encodeAXAnswer(AXError::Success, &APP_501, false); },
                   std::nullopt},
        AnswerCase{"success without a value",
                   [] { return wire::encodeAXAnswer(AXError::Success, nullptr, false); },
                   std::nullopt},
        AnswerCase{"an error",
                   [] { return wire::encodeAXAnswer(AXError::CannotComplete, nullptr, false); },
                   std::nullopt},
        AnswerCase{"an error with a value after it",
                   [] {
                       std::string ok = pairAnswer(APP_501, editor(501));
                       wire::Writer w(false);
                       w.svarint(static_cast<int64_t>(AXError::Failure));
                       return w.take() + ok.substr(1);
                   },
                   std::nullopt},
        AnswerCase{"bytes after the answer",
                   [] { return pairAnswer(APP_501, editor(501), false, "x"); }, std::nullopt},
        AnswerCase{"bytes after an answer without a record",
                   [] { return pairAnswer(APP_501, std::nullopt, false, "x"); }, std::nullopt},
        AnswerCase{"cut short",
                   [] {
                       std::string whole = pairAnswer(APP_501, editor(501));
                       return whole.substr(0, whole.size() - 3);
                   },
                   std::nullopt},
        AnswerCase{"nothing at all", [] { return std::string(); }, std::nullopt}),
    tests::support::CaseName());

// The one exchange asks the system-wide element's focused application within the system-wide
// time-out in force: the platform default until one is set.
TEST(FocusedApplicationRequest, CarriesTheSystemWideTimeOutInForce) {
    auto transport = std::make_shared<FixedAnswerTransport>(pairAnswer(APP_501, editor(501)));
    SimServices sim(transport);
    auto expectedRequest = [](double t) {
        wire::Writer w(false);
        w.axHeader(wire::Op::GetApp, AXElement::systemWide(), t);
        w.text("AXFocusedApplication");
        return w.take();
    };
    ASSERT_TRUE(sim.services().workspace->focusedApplication());
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests.back(), expectedRequest(AX_DEFAULT_MESSAGING_TIMEOUT));
    ASSERT_EQ(sim.services().ax->setMessagingTimeout(AXElement::systemWide(), 0.15f),
              AXError::Success);
    ASSERT_TRUE(sim.services().workspace->focusedApplication());
    EXPECT_EQ(transport->requests.back(), expectedRequest(0.15f));
    // A time-out on some other element is not the system-wide one.
    const AXElement app = AXElement::application(501);
    ASSERT_EQ(sim.services().ax->setMessagingTimeout(app, 2.0f), AXError::Success);
    ASSERT_TRUE(sim.services().workspace->focusedApplication());
    EXPECT_EQ(transport->requests.back(), expectedRequest(0.15f));
    ASSERT_EQ(sim.services().ax->setMessagingTimeout(AXElement::systemWide(), 0), AXError::Success);
    ASSERT_TRUE(sim.services().workspace->focusedApplication());
    EXPECT_EQ(transport->requests.back(), expectedRequest(AX_DEFAULT_MESSAGING_TIMEOUT));
}

// Spoken to in JSON only, a focus read that succeeds with a value that is no element names no
// application.
class TextAnswerTransport final : public Transport {
  public:
    std::optional<json> exchange(const json&) override {
        return json{{"err", 0}, {"v", "AXApplication"}};
    }
};

TEST(FocusedApplicationRequest, AValueThatIsNoElementNamesNoApplication) {
    SimServices sim(std::make_shared<TextAnswerTransport>());
    const Services previous = install(sim.services());
    const auto read = workspace().focusedApplication();
    install(previous);
    EXPECT_FALSE(read.has_value()) << describe(read);
}

TEST(FocusedApplicationWithoutSimulator, FindsNothing) {
    SimServices sim(std::make_shared<AbsentCompactTransport>());
    EXPECT_FALSE(sim.services().workspace->focusedApplication().has_value());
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
