// The application-control reads against small simulated Macs: the front application and window,
// the running applications, the window list, the desktop snapshot, the pasteboard, displays,
// tabs, page addresses, activation and the browser window lookup.
#include <gtest/gtest.h>

#include "backends/app_control/app_control_test_world.h"
#include "backends/app_control/mac_app_control_backend.h"

namespace trel::backends::app_control_test {
namespace {

const std::string SECRET = "s3cr3t-VALUE!";

// ---- frontApp, frontWindow, desktopState ---------------------------------------------------

TEST_F(AppControlTest, FrontAppNamesTheApplicationInFront) {
    load({app(PID, "com.example.editor", "Editor", {window("w", 11, {0, 0, 800, 600})},
              {{"front", true}})});
    BackendResult r = backend_->frontApp();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(
        r.data,
        (json{{"ok", true}, {"name", "Editor"}, {"bundle", "com.example.editor"}, {"pid", PID}}));
}

TEST_F(AppControlTest, WithoutAFrontApplicationFrontReadsFailButTheSnapshotSucceeds) {
    load({app(PID, "com.example.editor", "Editor", json::array())}, {{"axFront", 0}});
    const json noFront = {{"ok", false}, {"error", "no-frontmost"}};
    expectFailure(backend_->frontApp(), "unavailable", "no-frontmost", noFront);
    expectFailure(backend_->frontWindow(), "unavailable", "no-frontmost", noFront);
    BackendResult snapshot = backend_->desktopState();
    ASSERT_TRUE(snapshot.ok);
    EXPECT_EQ(snapshot.data["front"], noFront);
    EXPECT_EQ(snapshot.data["frontWindow"], noFront);
    EXPECT_EQ(snapshot.data["focused"]["ok"], false);
}

struct FrontWindowCase {
    const char* name;
    json app;      // keys added to the front application
    json windows;  // its windows
    json world;    // keys added to the world
    bool ok;
    json data;  // the whole data
    std::string message;
};

void PrintTo(const FrontWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontWindowTest : public AppControlTest,
                        public ::testing::WithParamInterface<FrontWindowCase> {};

TEST_P(FrontWindowTest, Answers) {
    const FrontWindowCase& c = GetParam();
    json a = app(PID, "com.example.editor", "Editor", c.windows, {{"front", true}});
    a.update(c.app);
    load({a}, c.world);
    BackendResult r = backend_->frontWindow();
    EXPECT_EQ(r.ok, c.ok) << r.data;
    EXPECT_EQ(r.data, c.data);
    if (!c.ok) {
        EXPECT_EQ(r.errorMessage, c.message);
    }
}

const FrontWindowCase FRONT_WINDOW_CASES[] = {
    {"focused window frame to one decimal",
     json::object(),
     {window("w", 11, {10.26, 20.04, 800.56, 600})},
     json::object(),
     true,
     {{"ok", true}, {"x", 10.3}, {"y", 20.0}, {"w", 800.6}, {"h", 600.0}},
     ""},
    {"the focused window before the main window",
     {{"focusedWindow", "a"}, {"mainWindow", "b"}},
     {window("b", 12, {500, 0, 300, 200}), window("a", 11, {10, 20, 640, 480})},
     json::object(),
     true,
     {{"ok", true}, {"x", 10.0}, {"y", 20.0}, {"w", 640.0}, {"h", 480.0}},
     ""},
    {"untrusted",
     json::object(),
     {window("w", 11, {0, 0, 800, 600})},
     {{"permissions", {{"accessibility", false}}}},
     false,
     {{"ok", false}, {"error", "not-trusted"}},
     "not-trusted"},
    {"one point window falls back to the window list",
     json::object(),
     {window("w", 11, {5, 6, 1, 1})},
     {{"windowServer", {{"windows", {{{"number", 11}, {"bounds", {5, 6, 300, 200}}}}}}}},
     true,
     {{"ok", true},
      {"x", 5.0},
      {"y", 6.0},
      {"w", 300.0},
      {"h", 200.0},
      {"source", "windowlist"},
      {"axUnresponsive", false}},
     ""},
    // Were the main window asked after the focused window could not complete, its frame would
    // be the answer.
    {"cannot complete stops asking and the window list answers",
     {{"mainWindow", "w"}, {"fail", {{"AXFocusedWindow", -25204}}}},
     {window("w", 11, {40, 50, 700, 500})},
     json::object(),
     true,
     {{"ok", true},
      {"x", 40.0},
      {"y", 50.0},
      {"w", 700.0},
      {"h", 500.0},
      {"source", "windowlist"},
      {"axUnresponsive", true}},
     ""},
    {"cannot complete and no window list row",
     {{"fail", {{"AXFocusedWindow", -25204}}}},
     {window("w", 0, {40, 50, 700, 500})},
     json::object(),
     false,
     {{"ok", false}, {"error", "unavailable"}},
     "app-unresponsive"},
    // Numbers that would not stay finite at one decimal are not readable.
    {"a frame beyond one decimal falls back to the window list",
     json::object(),
     {window("w", 11, {1e308, 0, 800, 600})},
     {{"windowServer", {{"windows", {{{"number", 11}, {"bounds", {5, 6, 300, 200}}}}}}}},
     true,
     {{"ok", true},
      {"x", 5.0},
      {"y", 6.0},
      {"w", 300.0},
      {"h", 200.0},
      {"source", "windowlist"},
      {"axUnresponsive", false}},
     ""},
    {"window list bounds beyond one decimal are no window",
     json::object(),
     {window("w", 11, {5, 6, 1, 1})},
     {{"windowServer", {{"windows", {{{"number", 11}, {"bounds", {5, 6, 300, 1e308}}}}}}}},
     false,
     {{"ok", false}, {"error", "unavailable"}},
     "no-window"},
    {"no window at all",
     json::object(),
     json::array(),
     json::object(),
     false,
     {{"ok", false}, {"error", "unavailable"}},
     "no-window"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrontWindowTest, ::testing::ValuesIn(FRONT_WINDOW_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, DesktopStateNestsTheThreeAnswersUnchanged) {
    load({app(
        PID, "com.example.editor", "Editor",
        {window("w", 11, {0, 0, 800, 600},
                {{"children", {{{"id", "f"}, {"role", "AXTextField"}, {"frame", {1, 2, 3, 4}}}}}})},
        {{"front", true}, {"focused", "f"}})});
    BackendResult r = backend_->desktopState();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["front"], backend_->frontApp().data);
    EXPECT_EQ(r.data["frontWindow"],
              (json{{"ok", true}, {"x", 0.0}, {"y", 0.0}, {"w", 800.0}, {"h", 600.0}}));
    EXPECT_EQ(r.data["focused"]["role"], "AXTextField");
    EXPECT_EQ(r.data["focused"]["ok"], true);
}

// ---- runningApps ---------------------------------------------------------------------------

TEST_F(AppControlTest, RunningAppsListsOnlyNamedRegularApplications) {
    load({app(10, "a", "A", json::array()),
          app(11, "b", "B", json::array(), {{"policy", "accessory"}}),
          app(12, "c", "C", json::array(), {{"policy", "prohibited"}}),
          app(13, "d", "", json::array()),
          {{"pid", 14}, {"name", "NoBundle"}}});
    BackendResult r = backend_->runningApps();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"apps",
                             {{{"name", "A"}, {"pid", 10}, {"bundle", "a"}},
                              {{"name", "NoBundle"}, {"pid", 14}, {"bundle", ""}}}}}));
}

// ---- listWindows ---------------------------------------------------------------------------

json listedWorld() {
    // Front to back: 11, 12, 13 on screen; 14 and 15 off screen with titles; 16 off screen
    // without one; 17 too narrow; 18 all but transparent; 19 where no number reaches.
    return json::array(
        {app(PID, "com.example.editor", "Editor",
             {window("w11", 11, {0, 0, 800, 600}), window("w12", 12, {2000, 2000, 300, 300}),
              window("w13", 13, {100, 100, 400, 300}),
              window("w14", 14, {0, 0, 400, 300}, {{"attrs", {{"AXMinimized", true}}}}),
              window("w17", 17, {0, 0, 59, 300}), window("w18", 18, {0, 0, 400, 300}),
              window("w19", 19, {1e308, 0, 400, 300})},
             {{"front", true}}),
         app(600, "com.example.other", "Other",
             {window("w15", 15, {0, 0, 400, 300}, {{"attrs", {{"AXMinimized", true}}}}),
              window("w16", 16, {0, 0, 400, 300},
                     {{"attrs", {{"AXMinimized", true}, {"AXTitle", " "}}}})})});
}

const json LISTED_SERVER = {{"windows", {{{"number", 18}, {"alpha", 0.01}}}}};

TEST_F(AppControlTest, ListWindowsRanksKeptRowsFrontToBack) {
    load(listedWorld(), {{"windowServer", LISTED_SERVER}, {"permissions", {{"screen", true}}}});
    BackendResult r = backend_->listWindows(true);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data["axTrusted"], true);
    EXPECT_EQ(r.data["titles"], true);
    std::vector<int64_t> ids, zs;
    for (const auto& row : r.data["windows"]) {
        ids.push_back(row["id"]);
        zs.push_back(row["z"]);
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{11, 12, 13, 14, 15}));
    EXPECT_EQ(zs, (std::vector<int64_t>{0, 1, 2, 3, 3}));
    const json& first = r.data["windows"][0];
    EXPECT_EQ(first, (json{{"id", 11},
                           {"pid", PID},
                           {"app", "Editor"},
                           {"bundle", "com.example.editor"},
                           {"title", "w11"},
                           {"x", 0.0},
                           {"y", 0.0},
                           {"w", 800.0},
                           {"h", 600.0},
                           {"display", 1},
                           {"onScreen", true},
                           {"z", 0}}));
    // Entirely off every display: the first active display.
    EXPECT_EQ(r.data["windows"][1]["display"], 1);
    EXPECT_EQ(r.data["windows"][3]["minimized"], true);
    EXPECT_EQ(r.data["windows"][4]["minimized"], true);
    EXPECT_FALSE(r.data["windows"][0].contains("minimized"));
    EXPECT_EQ(r.data["displays"].size(), 1u);
}

TEST_F(AppControlTest, AWindowTouchingADisplaysEdgeIsNotOnIt) {
    load({app(PID, "com.example.editor", "Editor", {window("w", 11, {1440, 0, 400, 300})})},
         {{"displays",
           {{{"id", 1}, {"bounds", {0, 0, 1440, 900}}},
            {{"id", 2}, {"bounds", {1440, 0, 800, 600}}}}}});
    BackendResult r = backend_->listWindows(false);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.data["windows"].size(), 1u);
    EXPECT_EQ(r.data["windows"][0]["display"], 2);
}

struct ProbeCase {
    const char* name;
    bool axProbe;
    json world;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.name;
}

class ListWindowsProbeTest : public AppControlTest,
                             public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ListWindowsProbeTest, NoRowIsProbed) {
    json world = GetParam().world;
    world["windowServer"] = LISTED_SERVER;
    world["permissions"]["screen"] = true;
    load(listedWorld(), world);
    BackendResult r = backend_->listWindows(GetParam().axProbe);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.data["windows"].size(), 5u);
    for (const auto& row : r.data["windows"]) EXPECT_FALSE(row.contains("minimized")) << row;
}

const ProbeCase PROBE_CASES[] = {
    {"not asked for", false, json::object()},
    {"untrusted", true, {{"permissions", {{"accessibility", false}}}}},
    {"no window-number function", true, {{"symbols", nullptr}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ListWindowsProbeTest, ::testing::ValuesIn(PROBE_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, ListWindowsWithoutTitlesOrAListSaysSo) {
    load(listedWorld(), {{"windowServer", {{"fail", {0}}}}});
    expectFailure(backend_->listWindows(true), "unavailable", "cgwindowlist-failed",
                  {{"ok", false},
                   {"error", "unavailable"},
                   {"axTrusted", true},
                   {"titles", false},
                   {"windows", json::array()}});
    load(listedWorld(), {{"windowServer", LISTED_SERVER}});
    BackendResult r = backend_->listWindows(false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["titles"], false);
    // Without screen recording, off-screen windows have no title and are left out.
    EXPECT_EQ(r.data["windows"].size(), 3u) << r.data["windows"];
    EXPECT_EQ(r.data["windows"][0]["title"], "");
}

// ---- pbState, displays ---------------------------------------------------------------------

json fieldApp(json field) {
    field["frame"] = {10, 10, 200, 20};
    return app(PID, "com.example.editor", "Editor",
               {window("w", 11, {0, 0, 800, 600}, {{"children", {field}}})},
               {{"front", true}, {"focused", field["id"]}});
}

json typed(const char* type, const char* text) {
    return json::array({type, text});
}
const json PASTEBOARD = {
    {"changeCount", 12},
    {"items", json::array({json::array({typed("public.utf8-plain-text", "hello"),
                                        typed("public.html", "<b>hello</b>")}),
                           json::array({typed("public.file-url", "file:///tmp/a.txt")})})}};

TEST_F(AppControlTest, PasteboardStateGivesWhatWasAskedFor) {
    load({fieldApp({{"id", "f"}, {"role", "AXTextField"}, {"attrs", {{"AXValue", "a b a"}}}})},
         {{"pasteboard", PASTEBOARD}});
    EXPECT_EQ(backend_->pbState(false, std::nullopt).data,
              (json{{"ok", true}, {"changeCount", 12}}));
    EXPECT_EQ(backend_->pbState(true, std::nullopt).data,
              (json{{"ok", true},
                    {"changeCount", 12},
                    {"types", {"public.utf8-plain-text", "public.html", "public.file-url"}},
                    {"items", 2}}));
    EXPECT_EQ(backend_->pbState(false, "a").data,
              (json{{"ok", true}, {"changeCount", 12}, {"field", "contains"}, {"occurrences", 2}}));
    EXPECT_EQ(backend_->pbState(false, "zz").data,
              (json{{"ok", true}, {"changeCount", 12}, {"field", "absent"}, {"occurrences", 0}}));
}

struct SecretFieldCase {
    const char* name;
    json field;
};

void PrintTo(const SecretFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class PasteboardSecretTest : public AppControlTest,
                             public ::testing::WithParamInterface<SecretFieldCase> {};

TEST_P(PasteboardSecretTest, FieldTextIsUnreadable) {
    json field = GetParam().field;
    field["attrs"]["AXValue"] = SECRET;
    load({fieldApp(field)});
    for (const std::string& probe : {SECRET, std::string("s3cr3t")}) {
        BackendResult r = backend_->pbState(true, probe);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data["field"], "unreadable");
        EXPECT_FALSE(r.data.contains("occurrences"));
        const std::string text = r.data.dump();
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(text.find(std::to_string(SECRET.size())), std::string::npos) << text;
    }
}

TEST_P(PasteboardSecretTest, TheSnapshotCarriesNoFieldText) {
    json field = GetParam().field;
    field["attrs"]["AXValue"] = SECRET;
    load({fieldApp(field)});
    BackendResult r = backend_->desktopState();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["focused"]["ok"], true) << r.data;
    EXPECT_FALSE(r.data["focused"].contains("value")) << r.data;
    EXPECT_EQ(r.data.dump().find("s3cr3t"), std::string::npos) << r.data;
}

const SecretFieldCase SECRET_FIELD_CASES[] = {
    {"secure field", {{"id", "f"}, {"role", "AXSecureTextField"}}},
    {"secure subrole", {{"id", "f"}, {"role", "AXTextField"}, {"subrole", "AXSecureTextField"}}},
    {"secret title", {{"id", "f"}, {"role", "AXTextField"}, {"attrs", {{"AXTitle", "Password"}}}}},
    {"secret placeholder",
     {{"id", "f"}, {"role", "AXTextField"}, {"attrs", {{"AXPlaceholderValue", "Enter PIN"}}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PasteboardSecretTest, ::testing::ValuesIn(SECRET_FIELD_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, DisplaysNameTheMainDisplay) {
    load(json::array(), {{"displays",
                          {{{"id", 7}, {"bounds", {0, 0, 1440, 900}}, {"main", true}},
                           {{"id", 9}, {"bounds", {1440, 0, 800, 600}}}}}});
    BackendResult r = backend_->displays();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.data["main"], 7);
    ASSERT_EQ(r.data["displays"].size(), 2u);
    EXPECT_EQ(r.data["displays"][1]["id"], 9);
}

// ---- appTabs -------------------------------------------------------------------------------

TEST_F(AppControlTest, AppTabsListsAtMostTwelveWindows) {
    json windows = json::array();
    for (int i = 0; i < 15; ++i) {
        json w = window("w" + std::to_string(i), 100 + i, {10, 20, 300, 200});
        if (i == 0) {
            w.erase("frame");
            w["attrs"]["AXTitle"] = "  Inbox \n";
            w["children"] = {{{"id", "strip"},
                              {"role", "AXTabGroup"},
                              {"children",
                               {{{"id", "t0"},
                                 {"role", "AXRadioButton"},
                                 {"attrs", {{"AXTitle", "One"}, {"AXValue", 0}}}},
                                {{"id", "t1"},
                                 {"role", "AXRadioButton"},
                                 {"attrs", {{"AXTitle", "Two"}, {"AXValue", 1}}}}}}}};
        }
        windows.push_back(w);
    }
    load({app(PID, "org.mozilla.firefox", "Firefox", windows, {{"front", true}})});
    BackendResult r = backend_->appTabs(PID);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.data["windows"].size(), 12u);
    EXPECT_EQ(r.data["windows"][11]["window"], 11);
    EXPECT_EQ(r.data["windows"][0],
              (json{{"window", 0},
                    {"x", 0.0},
                    {"y", 0.0},
                    {"w", 0.0},
                    {"h", 0.0},
                    {"title", "Inbox"},
                    {"tabs",
                     {{{"index", 0}, {"title", "One"}, {"selected", false}},
                      {{"index", 1}, {"title", "Two"}, {"selected", true}}}}}));
    EXPECT_EQ(r.data["windows"][1]["x"], 10.0);
    EXPECT_EQ(r.data["windows"][1]["tabs"], json::array());
    // Nothing is primed or waited for.
    EXPECT_TRUE(pauses_.empty());
}

TEST_F(AppControlTest, AppTabsForNoPidOrWithoutTrustIsEmpty) {
    const json empty = {{"ok", true}, {"windows", json::array()}};
    load({app(PID, "a", "A", {window("w", 11, {0, 0, 400, 300})})});
    EXPECT_EQ(backend_->appTabs(0).data, empty);
    EXPECT_EQ(backend_->appTabs(-4).data, empty);
    load({app(PID, "a", "A", {window("w", 11, {0, 0, 400, 300})})},
         {{"permissions", {{"accessibility", false}}}});
    EXPECT_EQ(backend_->appTabs(PID).data, empty);
}

// ---- axWindowsWithBrowserPrime -------------------------------------------------------------

TEST_F(AppControlTest, ABrowserWithoutWindowsIsPrimedAndReadAgain) {
    json lazy =
        app(PID, "org.mozilla.firefox", "Firefox", json::array(),
            {{"id", "ff"},
             {"settable", {"AXEnhancedUserInterface"}},
             {"onSet",
              {{"AXEnhancedUserInterface",
                {{{"after", 500}, {"add", window("w", 11, {0, 0, 400, 300})}, {"to", "ff"}}}}}}});
    load({lazy});
    auto windows = backend_->axWindowsWithBrowserPrime(PID, platform::AXElement::application(PID));
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_EQ(pauses_, (std::vector<int64_t>{300, 300}));
    EXPECT_EQ(journalOf("set").size(), 1u);
}

TEST_F(AppControlTest, ABrowserThatNeverShowsWindowsIsReadThreeTimesMore) {
    load({app(PID, "com.google.Chrome", "Chrome", json::array(),
              {{"settable", {"AXEnhancedUserInterface"}}})});
    EXPECT_TRUE(
        backend_->axWindowsWithBrowserPrime(PID, platform::AXElement::application(PID)).empty());
    EXPECT_EQ(pauses_, (std::vector<int64_t>{300, 300, 300}));
}

TEST_F(AppControlTest, OtherApplicationsWithoutWindowsAreNotWaitedFor) {
    load({app(PID, "com.example.editor", "Editor", json::array(),
              {{"settable", {"AXEnhancedUserInterface"}}})});
    EXPECT_TRUE(
        backend_->axWindowsWithBrowserPrime(PID, platform::AXElement::application(PID)).empty());
    EXPECT_TRUE(pauses_.empty());
    EXPECT_TRUE(journalOf("set").empty());
    // A browser that shows windows is asked once.
    load({app(PID, "org.mozilla.firefox", "Firefox", {window("w", 11, {0, 0, 400, 300})},
              {{"settable", {"AXEnhancedUserInterface"}}})});
    EXPECT_EQ(
        backend_->axWindowsWithBrowserPrime(PID, platform::AXElement::application(PID)).size(), 1u);
    EXPECT_TRUE(pauses_.empty());
}

// ---- browserUrl, readWebAreaUrl ------------------------------------------------------------

json webArea(const std::string& id, json url) {
    return {{"id", id},
            {"role", "AXWebArea"},
            {"attrs", {{"AXURL", std::move(url)}}},
            {"children",
             {{{"id", id + "-link"},
               {"role", "AXLink"},
               {"attrs", {{"AXURL", {{"url", "https://inside.example/"}}}}}}}}};
}

struct UrlCase {
    const char* name;
    json windowExtra;
    json world;
    bool ok;
    std::string url;      // on success
    std::string message;  // on failure
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name;
}

class BrowserUrlTest : public AppControlTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(BrowserUrlTest, Answers) {
    const UrlCase& c = GetParam();
    load({app(PID, "com.example.reader", "Reader",
              {window("w", 11, {0, 0, 800, 600}, c.windowExtra)}, {{"front", true}})},
         c.world);
    BackendResult r = backend_->browserUrl();
    EXPECT_EQ(r.ok, c.ok) << r.data;
    EXPECT_EQ(r.data.dump().find("s3cr3t"), std::string::npos) << r.data;
    EXPECT_EQ(r.errorMessage.value_or("").find("s3cr3t"), std::string::npos);
    if (c.ok) {
        EXPECT_EQ(r.data, (json{{"ok", true}, {"url", c.url}}));
    } else {
        EXPECT_EQ(r.errorMessage, c.message);
    }
}

const UrlCase URL_CASES[] = {
    {"address field",
     {{"children",
       {{{"id", "addr"},
         {"role", "AXTextField"},
         {"attrs",
          {{"AXValue", "https://a.example/x"}, {"AXDescription", "Address and search bar"}}}}}}},
     json::object(),
     true,
     "https://a.example/x",
     ""},
    {"document host and path",
     {{"attrs", {{"AXDocument", "docs.example.com/guide"}}}},
     json::object(),
     true,
     "https://docs.example.com/guide",
     ""},
    {"document file url is no page",
     {{"attrs", {{"AXDocument", {{"url", "file:///tmp/a.txt"}}}}}},
     json::object(),
     false,
     "",
     "no-url"},
    {"web area after one that is no page",
     {{"children",
       {{{"id", "g"},
         {"role", "AXGroup"},
         {"children",
          {webArea("blank", "about:blank"), webArea("page", {{"url", "https://b.example/"}})}}}}}},
     json::object(),
     true,
     "https://b.example/",
     ""},
    {"web area in a toolbar is passed over",
     {{"children",
       {{{"id", "tb"},
         {"role", "AXToolbar"},
         {"children", {webArea("page", {{"url", "https://c.example/"}})}}}}}},
     json::object(),
     false,
     "",
     "no-url"},
    {"secure field that looks like an address",
     {{"children",
       {{{"id", "pw"},
         {"role", "AXTextField"},
         {"subrole", "AXSecureTextField"},
         {"attrs", {{"AXValue", "https://s3cr3t.example/x"}, {"AXDescription", "address"}}}}}}},
     json::object(),
     false,
     "",
     "no-url"},
    {"secret-named field that looks like an address",
     {{"children",
       {{{"id", "pin"},
         {"role", "AXTextField"},
         {"attrs",
          {{"AXValue", "s3cr3t.example/x"}, {"AXPlaceholderValue", "Password or URL"}}}}}}},
     json::object(),
     false,
     "",
     "no-url"},
    {"untrusted",
     json::object(),
     {{"permissions", {{"accessibility", false}}}},
     false,
     "",
     "not-trusted"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BrowserUrlTest, ::testing::ValuesIn(URL_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, BrowserUrlFailureForms) {
    load({app(PID, "a", "A", json::array(), {{"front", true}})});
    expectFailure(backend_->browserUrl(), "unavailable", "no-window",
                  {{"ok", false}, {"error", "unavailable"}});
    load({app(PID, "a", "A", json::array(), {{"front", true}})},
         {{"permissions", {{"accessibility", false}}}});
    expectFailure(backend_->browserUrl(), "permission_denied", "not-trusted",
                  {{"ok", false}, {"error", "not-trusted"}});
}

TEST_F(AppControlTest, WebAreaSearchStopsAfterItsBound) {
    // 160 empty groups before the web area: the search gives up first.
    json groups = json::array();
    for (int i = 0; i < 160; ++i)
        groups.push_back({{"id", "g" + std::to_string(i)}, {"role", "AXGroup"}});
    groups.push_back(webArea("page", {{"url", "https://late.example/"}}));
    load({app(PID, "a", "A", {window("w", 11, {0, 0, 800, 600}, {{"children", groups}})})});
    platform::AXElement w;
    mac_->withWorld([&](trel::sim::World& world) { w = *world.elementNamed("w"); });
    EXPECT_EQ(MacAppControlBackend::readWebAreaUrl(w), std::nullopt);
    groups.erase(groups.begin(), groups.begin() + 20);
    load({app(PID, "a", "A", {window("w", 11, {0, 0, 800, 600}, {{"children", groups}})})});
    mac_->withWorld([&](trel::sim::World& world) { w = *world.elementNamed("w"); });
    EXPECT_EQ(MacAppControlBackend::readWebAreaUrl(w), "https://late.example/");
}

// ---- activateApp ---------------------------------------------------------------------------

struct ActivateCase {
    const char* name;
    json target;
    bool ok;
    json data;  // on success
    std::string message;
};

void PrintTo(const ActivateCase& c, std::ostream* os) {
    *os << c.name;
}

class ActivateAppTest : public AppControlTest,
                        public ::testing::WithParamInterface<ActivateCase> {};

TEST_P(ActivateAppTest, FindsAndActivates) {
    const ActivateCase& c = GetParam();
    load({app(10, "com.example.front", "Front", json::array(), {{"front", true}}),
          app(20, "com.example.notes", "Notes", json::array(), {{"policy", "accessory"}}),
          app(30, "com.example.notes", "Notes Two", json::array()),
          app(40, "com.example.stubborn", "Stubborn", json::array(),
              {{"workspace", {{"refuseActivation", true}}},
               {"failCalls", {{"setAttributeValue", -25200}}}})});
    BackendResult r = backend_->activateApp(c.target);
    EXPECT_EQ(r.ok, c.ok) << r.data;
    if (c.ok) {
        EXPECT_EQ(r.data, c.data);
    } else {
        EXPECT_EQ(r.errorMessage, c.message);
        EXPECT_EQ(r.data["error"], "unavailable");
    }
}

const ActivateCase ACTIVATE_CASES[] = {
    {"by pid", {{"pid", 30}, {"name", "Front"}}, true, {{"ok", true}, {"pid", 30}}, ""},
    {"by bundle, the first listed",
     {{"bundle", "com.example.notes"}},
     true,
     {{"ok", true}, {"bundle", "com.example.notes"}, {"pid", 20}},
     ""},
    {"dead pid then name in another case",
     {{"pid", 99}, {"name", "nOTES two"}},
     true,
     {{"ok", true}, {"name", "nOTES two"}, {"pid", 30}},
     ""},
    {"pid beyond the range of pids is no match",
     {{"pid", 4294967326.0}, {"name", "Front"}},
     true,
     {{"ok", true}, {"name", "Front"}, {"pid", 10}},
     ""},
    {"pid of another type is no match",
     {{"pid", "30"}, {"bundle", "com.example.front"}},
     true,
     {{"ok", true}, {"bundle", "com.example.front"}, {"pid", 10}},
     ""},
    {"empty bundle skips to the name",
     {{"bundle", ""}, {"name", "front"}},
     true,
     {{"ok", true}, {"name", "front"}, {"pid", 10}},
     ""},
    {"nothing usable", {{"bundle", ""}, {"name", ""}, {"pid", 0}}, false, nullptr, "app-not-found"},
    {"refuses every way", {{"pid", 40}}, false, nullptr, "activate-failed"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ActivateAppTest, ::testing::ValuesIn(ACTIVATE_CASES),
                         tests::support::CaseName());

TEST_F(AppControlTest, ActivationStepsStopAtTheFirstThatWorks) {
    // The workspace refuses: the application element's AXFrontmost brings it to the front.
    load({app(10, "a", "A", json::array(), {{"front", true}}),
          app(20, "b", "B", json::array(), {{"workspace", {{"refuseActivation", true}}}})});
    ASSERT_TRUE(backend_->activateApp({{"pid", 20}}).ok);
    ASSERT_EQ(journalOf("activate").size(), 1u);
    EXPECT_EQ(journalOf("activate")[0]["options"], 2);
    auto sets = journalOf("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["attribute"], "AXFrontmost");
    EXPECT_TRUE(journalOf("open").empty());
    // Neither works: the workspace opens the bundle.
    load({app(10, "a", "A", json::array(), {{"front", true}}),
          app(20, "b", "B", json::array(),
              {{"bundlePath", "/Applications/B.app"},
               {"failCalls", {{"setAttributeValue", -25200}}},
               {"workspace", {{"refuseActivation", true}, {"openLatencyMs", 100}}}})});
    EXPECT_TRUE(backend_->activateApp({{"pid", 20}}).ok);
    ASSERT_EQ(journalOf("open").size(), 1u);
    EXPECT_EQ(journalOf("open")[0]["path"], "/Applications/B.app");
    EXPECT_EQ(journalOf("open")[0]["activates"], true);
}

TEST_F(AppControlTest, ActivationWaitsAtMostTheLaunchWait) {
    loadRealTime({app(10, "a", "A", json::array(), {{"front", true}}),
                  app(20, "b", "B", json::array(),
                      {{"bundlePath", "/Applications/B.app"},
                       {"failCalls", {{"setAttributeValue", -25200}}},
                       {"workspace", {{"refuseActivation", true}, {"openLatencyMs", 2500}}}})});
    const auto started = std::chrono::steady_clock::now();
    BackendResult r = backend_->activateApp({{"pid", 20}});
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorMessage, "activate-failed");
    EXPECT_GE(waited, LAUNCH_WAIT_S - 0.05);
    EXPECT_LT(waited, LAUNCH_WAIT_S + 0.8);
    // The late completion still arrives; the world must outlive it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (journalOf("open").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(journalOf("open").size(), 1u);
}

}  // namespace
}  // namespace trel::backends::app_control_test
