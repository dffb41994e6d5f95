// What the world announces to accessibility observers, and how it answers their registrations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

using testing::SteppedTimebase;

constexpr int EDITOR = 10;
constexpr int OTHER = 20;

// An editor with a window holding a field, a list and a button whose press adds a sheet and a
// label, focuses the field and removes the list; a second application with a window.
constexpr const char* WORLD = R"({
  "apps": [
    {"pid": 10, "id": "ed", "bundleId": "ed", "name": "Editor", "front": true,
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 400, 300], "windowNumber": 5,
        "attrs": {"AXTitle": "Doc"}, "settable": ["AXPosition", "AXSize"],
        "children": [
          {"id": "field", "role": "AXTextField", "frame": [10, 10, 200, 20],
           "attrs": {"AXValue": "abc", "AXSelectedTextRange": {"range": [3, 0]}},
           "settable": ["AXValue", "AXFocused", "AXSelectedTextRange"],
           "failCalls": {"removeNotification": -25204}},
          {"id": "list", "role": "AXList", "frame": [10, 40, 200, 100],
           "attrs": {"AXSelectedChildren": []}, "settable": ["AXSelectedRows"],
           "children": [{"id": "item", "role": "AXStaticText", "attrs": {"AXValue": "one"}}]},
          {"id": "go", "role": "AXButton", "frame": [10, 200, 60, 20], "attrs": {"AXTitle": "Go"},
           "failCalls": {"addNotification": {"code": -25204, "times": 1}},
           "actions": {"AXPress": [
             {"add": {"id": "sheet", "role": "AXWindow", "frame": [50, 50, 100, 100]}, "to": "ed"},
             {"add": {"id": "note", "role": "AXStaticText", "attrs": {"AXValue": "hi"}},
              "to": "win"},
             {"focus": "field"},
             {"remove": "list"}]}}
        ]}
     ]},
    {"pid": 20, "bundleId": "other", "name": "Other",
     "children": [{"id": "otherWin", "role": "AXWindow", "frame": [500, 0, 100, 100]}]}
  ]
})";

// A feed entry reduced to what a test compares: the notification and the element's name.
struct Heard {
    std::string name, element;
    int64_t pid = 0;
    friend bool operator==(const Heard&, const Heard&) = default;
};

void PrintTo(const Heard& h, std::ostream* os) {
    *os << h.name << "@" << h.element << "(" << h.pid << ")";
}

class AXNotificationsTest : public ::testing::Test {
  protected:
    AXNotificationsTest() : sim_(World::loadText(WORLD).value(), time_) {}
    json ask(json r) { return sim_.handle(r, Peer{77}); }
    AXElement named(const std::string& name) {
        return sim_.withWorld([&](World& w) { return w.elementNamed(name).value(); });
    }
    // The accessibility notifications announced since the last call.
    std::vector<Heard> heard() {
        json events = ask({{"op", proto::OP_FEED_POLL}, {"since", seen_}})["events"];
        std::vector<Heard> out;
        for (const auto& e : events) {
            seen_ = e["seq"].get<uint64_t>();
            if (e["kind"] != "ax") continue;
            auto element = proto::decodeElement(e["e"]);
            EXPECT_TRUE(element) << e;
            if (!element) continue;
            EXPECT_EQ(e["pid"], element->pid()) << e;
            std::string name = element->id() == 0
                                   ? "app"
                                   : sim_.withWorld([&](World& w) { return w.nameOf(*element); });
            out.push_back({e["name"].get<std::string>(), name, element->pid()});
        }
        return out;
    }
    json set(const std::string& element, json attrs) {
        return ask({{"op", proto::OP_WORLD_SET}, {"element", element}, {"attrs", attrs}});
    }
    // The error code of an accessibility call's answer.
    json callerSet(const std::string& element, const std::string& attribute, json value) {
        return ask({{"op", proto::OP_AX_SET},
                    {"e", proto::encodeElement(named(element))},
                    {"a", attribute},
                    {"v", value}})["err"];
    }
    json observe(const json& element, const std::string& name, bool add) {
        return ask(
            {{"op", proto::OP_AX_OBSERVE}, {"e", element}, {"name", name}, {"add", add}})["err"];
    }
    json press(const std::string& element) {
        return ask({{"op", proto::OP_AX_PERFORM},
                    {"e", proto::encodeElement(named(element))},
                    {"a", "AXPress"}})["err"];
    }

    SteppedTimebase time_;
    Simulator sim_;
    uint64_t seen_ = 0;
};

struct SetCase {
    std::string name;
    std::string element;
    json attrs;
    std::vector<Heard> expected;
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class AnnouncedSets : public AXNotificationsTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(AnnouncedSets, AControlSetAnnouncesWhatChanged) {
    (void)heard();
    ASSERT_EQ(set(GetParam().element, GetParam().attrs), json({{"ok", true}}));
    EXPECT_EQ(heard(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, AnnouncedSets,
    ::testing::Values(
        SetCase{"value", "field", {{"AXValue", "abcd"}}, {{"AXValueChanged", "field", EDITOR}}},
        SetCase{"same_value_is_quiet", "field", {{"AXValue", "abc"}}, {}},
        SetCase{"title", "win", {{"AXTitle", "Other"}}, {{"AXTitleChanged", "win", EDITOR}}},
        SetCase{"selection",
                "field",
                {{"AXSelectedTextRange", {{"range", {0, 2}}}}},
                {{"AXSelectedTextChanged", "field", EDITOR}}},
        SetCase{"selected_children",
                "list",
                {{"AXSelectedChildren", {{{"element", "item"}}}}},
                {{"AXSelectedChildrenChanged", "list", EDITOR}}},
        SetCase{"selected_rows",
                "list",
                {{"AXSelectedRows", json::array()}},
                {{"AXSelectedRowsChanged", "list", EDITOR}}},
        SetCase{"focus",
                "field",
                {{"AXFocused", true}},
                {{"AXFocusedUIElementChanged", "field", EDITOR}}},
        SetCase{"unfocus_is_quiet", "field", {{"AXFocused", false}}, {}},
        SetCase{"window_moved",
                "win",
                {{"AXPosition", {{"point", {5, 5}}}}},
                {{"AXMoved", "win", EDITOR}}},
        SetCase{"window_resized",
                "win",
                {{"AXSize", {{"size", {300, 200}}}}},
                {{"AXResized", "win", EDITOR}}},
        SetCase{"field_moved_is_quiet", "field", {{"AXPosition", {{"point", {1, 1}}}}}, {}},
        SetCase{"unannounced_attribute", "field", {{"AXHelp", "tip"}}, {}},
        SetCase{"two_at_once",
                "field",
                {{"AXValue", "x"}, {"AXSelectedTextRange", {{"range", {1, 0}}}}},
                {{"AXSelectedTextChanged", "field", EDITOR}, {"AXValueChanged", "field", EDITOR}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(AXNotificationsTest, ACallersSetIsAnnouncedAsAControlSetIs) {
    (void)heard();
    EXPECT_EQ(callerSet("field", "AXValue", "typed"), 0);
    EXPECT_EQ(callerSet("field", "AXFocused", true), 0);
    EXPECT_EQ(callerSet("win", "AXPosition", {{"point", {3, 4}}}), 0);
    EXPECT_EQ(heard(), (std::vector<Heard>{{"AXValueChanged", "field", EDITOR},
                                           {"AXFocusedUIElementChanged", "field", EDITOR},
                                           {"AXMoved", "win", EDITOR}}));
    // A refused set changes nothing and announces nothing.
    EXPECT_EQ(callerSet("list", "AXSelectedChildren", json::array()),
              platform::code(AXError::AttributeUnsupported));
    EXPECT_TRUE(heard().empty());
}

TEST_F(AXNotificationsTest, EffectsAnnounceCreationFocusAndDestruction) {
    (void)heard();
    ASSERT_EQ(press("go"), 0);
    EXPECT_EQ(heard(), (std::vector<Heard>{{"AXWindowCreated", "sheet", EDITOR},
                                           {"AXCreated", "note", EDITOR},
                                           {"AXFocusedUIElementChanged", "field", EDITOR},
                                           {"AXUIElementDestroyed", "", EDITOR},
                                           {"AXUIElementDestroyed", "", EDITOR}}));
}

TEST_F(AXNotificationsTest, ADestroyedElementIsAnnouncedByItsOwnReference) {
    const AXElement list = named("list"), item = named("item");
    ASSERT_EQ(press("go"), 0);
    json feed = ask({{"op", proto::OP_FEED_POLL}, {"since", 0}})["events"];
    std::vector<json> destroyed;
    for (const auto& e : feed)
        if (e["kind"] == "ax" && e["name"] == "AXUIElementDestroyed") destroyed.push_back(e["e"]);
    EXPECT_EQ(destroyed,
              (std::vector<json>{proto::encodeElement(item), proto::encodeElement(list)}));
}

TEST_F(AXNotificationsTest, TheFrontApplicationIsAnnouncedActivated) {
    (void)heard();
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_FRONT}, {"pid", OTHER}}), json({{"ok", true}}));
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_FRONT}, {"pid", OTHER}}), json({{"ok", true}}));
    EXPECT_EQ(heard(), (std::vector<Heard>{{"AXApplicationActivated", "app", OTHER}}));
}

TEST_F(AXNotificationsTest, TypedTextAnnouncesTheValueAndTheSelection) {
    ASSERT_EQ(set("field", {{"AXFocused", true}}), json({{"ok", true}}));
    (void)heard();
    ask({{"op", proto::OP_EV_POST_TO_PID},
         {"pid", EDITOR},
         {"event", {{"type", 10}, {"keyCode", 0}, {"unicode", "z"}}}});
    EXPECT_EQ(heard(), (std::vector<Heard>{{"AXValueChanged", "field", EDITOR},
                                           {"AXSelectedTextChanged", "field", EDITOR}}));
}

TEST_F(AXNotificationsTest, AMakeKeyRecordAnnouncesTheFocusedAndMainWindow) {
    (void)heard();
    std::string record(proto::EVENT_RECORD_BYTES, '\0');
    record[8] = 2;      // the second make-key record
    record[58] = 0x10;  // with the key flag
    record[60] = 5;     // window number 5, little-endian
    json post = {{"op", proto::OP_SYM_POST_RECORD},
                 {"psn", {0, EDITOR}},
                 {"bytes", proto::hexEncode(record)}};
    ASSERT_EQ(ask(post), json({{"v", 0}}));
    EXPECT_EQ(heard(), (std::vector<Heard>{{"AXFocusedWindowChanged", "win", EDITOR},
                                           {"AXMainWindowChanged", "win", EDITOR}}));
    // The same window again changes nothing.
    ASSERT_EQ(ask(post), json({{"v", 0}}));
    EXPECT_TRUE(heard().empty());
}

struct ObserveCase {
    std::string name;
    json element;  // a name, or a literal [pid,id]
    std::string notification;
    bool add = true;
    AXError expected;
};

void PrintTo(const ObserveCase& c, std::ostream* os) {
    *os << c.name;
}

class Registration : public AXNotificationsTest,
                     public ::testing::WithParamInterface<ObserveCase> {};

TEST_P(Registration, IsAnsweredAsThePlatformDoes) {
    const ObserveCase& c = GetParam();
    json e = c.element.is_string() ? proto::encodeElement(named(c.element.get<std::string>()))
                                   : c.element;
    EXPECT_EQ(observe(e, c.notification, c.add), platform::code(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Registration,
    ::testing::Values(
        ObserveCase{"on_an_element", "field", "AXValueChanged", true, AXError::Success},
        ObserveCase{"on_the_application", json::array({EDITOR, 0}), "AXValueChanged", true,
                    AXError::Success},
        ObserveCase{"chosen_removal_failure", "field", "AXValueChanged", false,
                    AXError::CannotComplete},
        ObserveCase{"chosen_failure", "go", "AXTitleChanged", true, AXError::CannotComplete},
        ObserveCase{"dead_element", json::array({EDITOR, 9999}), "AXValueChanged", true,
                    AXError::InvalidElement},
        ObserveCase{"not_running", json::array({99, 0}), "AXValueChanged", true,
                    AXError::InvalidElement},
        ObserveCase{"system_wide", json::array({0, 0}), "AXValueChanged", true,
                    AXError::IllegalArgument},
        ObserveCase{"no_name", "field", "", true, AXError::IllegalArgument}),
    [](const auto& info) { return info.param.name; });

TEST_F(AXNotificationsTest, AnAcceptedRegistrationIsJournaled) {
    json field = proto::encodeElement(named("field"));
    ASSERT_EQ(observe(field, "AXValueChanged", true), 0);
    ASSERT_EQ(observe(json::array({EDITOR, 9999}), "AXValueChanged", true),
              platform::code(AXError::InvalidElement));
    ASSERT_EQ(observe(proto::encodeElement(named("go")), "AXValueChanged", false), 0);
    auto entries = sim_.withWorld([](World& w) { return w.journal().since(0); });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(journalMatches(entries[0], {{"kind", "observe"},
                                            {"element", "field"},
                                            {"ref", field},
                                            {"notification", "AXValueChanged"},
                                            {"add", true},
                                            {"pid", 77}}))
        << entries[0];
    EXPECT_TRUE(
        journalMatches(entries[1], {{"kind", "observe"}, {"element", "go"}, {"add", false}}))
        << entries[1];
}

TEST_F(AXNotificationsTest, AChosenFailureCountsItsTimes) {
    json go = proto::encodeElement(named("go"));
    EXPECT_EQ(observe(go, "AXTitleChanged", true), -25204);
    EXPECT_EQ(observe(go, "AXTitleChanged", true), 0);
}

TEST_F(AXNotificationsTest, AnUnresponsiveApplicationCannotComplete) {
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_LATENCY}, {"pid", EDITOR}, {"unresponsive", true}}),
              json({{"ok", true}}));
    EXPECT_EQ(ask({{"op", proto::OP_AX_OBSERVE},
                   {"e", proto::encodeElement(named("field"))},
                   {"t", 0.2},
                   {"name", "AXValueChanged"},
                   {"add", true}}),
              json({{"err", platform::code(AXError::CannotComplete)}}));
    // The application kept the caller waiting for the whole time-out.
    EXPECT_NEAR(time_.now(), 10.2, 1e-9);
}

}  // namespace
}  // namespace trel::sim
