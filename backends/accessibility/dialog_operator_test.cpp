// Open and save panels: the engine's parameters, steps and failure words against a scripted
// driver on a manual clock, and the live driver against a simulated application whose panel
// takes keys posted at the system level while it is in front and presses on its buttons.
#include "backends/accessibility/dialog_operator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ax/ax_health.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;
using tests::support::CaseName;

constexpr int32_t PID = 501;

// ---- the engine over a scripted driver ----------------------------------------------------------

class ScriptedDriver : public DialogDriver {
  public:
    std::optional<DialogPanelInfo> panel =
        DialogPanelInfo{"save-panel", "Save", "AXSheet", "", true};
    // How many more looks find the panel after a confirm or cancel press (-1: it never goes).
    int lingers = 0;
    bool pressed = false;
    bool navigateOk = true, setOk = true, confirmOk = true, cancelOk = true;
    std::optional<std::string> typedBack;
    std::vector<std::string> calls;
    std::function<void()> onConfirm;

    std::optional<DialogPanelInfo> detectPanel(int32_t pid) override {
        calls.push_back("detect " + std::to_string(pid));
        if (!pressed) return panel;
        if (lingers == 0) return std::nullopt;
        if (lingers > 0) --lingers;
        return panel;
    }
    bool setSaveFilename(int32_t, const std::string& name) override {
        calls.push_back("set " + name);
        return setOk;
    }
    bool navigateGoToFolder(int32_t, const std::string& path) override {
        calls.push_back("goto " + path);
        return navigateOk;
    }
    bool pressConfirmButton(int32_t, const std::string& op) override {
        calls.push_back("confirm " + op);
        if (onConfirm) onConfirm();
        pressed = confirmOk;
        return confirmOk;
    }
    bool pressCancelButton(int32_t) override {
        calls.push_back("cancel");
        pressed = cancelOk;
        return cancelOk;
    }
    std::optional<std::string> readSaveFilename(int32_t) override {
        calls.push_back("read");
        return typedBack;
    }
    // The calls but the panel looks.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (!c.starts_with("detect")) out.push_back(c);
        return out;
    }
    size_t looks() const {
        size_t n = 0;
        for (const auto& c : calls) n += c.starts_with("detect") ? 1 : 0;
        return n;
    }
};

class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        auto m = InProcessMac::fromJSON(
            json{{"apps", {{{"pid", PID}, {"name", "Editor"}}}}, {"front", PID}}.dump(),
            InProcessMac::Options{&clock_});
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ::setenv("HOME", "/Users/tester", 1);
    }
    BackendResult run(json params, daemon::CancelToken cancel = nullptr) {
        if (!params.contains("pid")) params["pid"] = 42;
        return engine_.execute(params, cancel);
    }
    ManualClock clock_;
    std::unique_ptr<InProcessMac> mac_;
    std::shared_ptr<ScriptedDriver> driver_ = std::make_shared<ScriptedDriver>();
    std::vector<uint32_t> slept_;
    DialogOperatorEngine engine_{driver_, [this](uint32_t us) {
                                     slept_.push_back(us);
                                     clock_.advance(us / 1e6);
                                 }};
};

TEST_F(Engine, InspectDescribesThePanelAndTouchesNothing) {
    const BackendResult r = run({{"op", " Inspect\n"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"op", "inspect"},
                            {"pid", 42},
                            {"present", true},
                            {"identifier", "save-panel"},
                            {"title", "Save"},
                            {"role", "AXSheet"},
                            {"subrole", ""},
                            {"hasSaveField", true}}));
    EXPECT_TRUE(driver_->steps().empty());
}

TEST_F(Engine, UnknownOperationsAreRefusedByTheirNormalisedWord) {
    const BackendResult r = run({{"op", "  Rename "}});
    EXPECT_EQ(r.reason, "invalid_params");
    EXPECT_EQ(r.errorMessage, "Unsupported dialog_file op: rename");
    EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "invalid_params"}}));
    EXPECT_EQ(run({{"op", 3}}).errorMessage, "Unsupported dialog_file op: ");
    EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(Engine, APidOutsideThirtyTwoBitsIsRefused) {
    const BackendResult r = run({{"op", "cancel"}, {"pid", 1LL << 31}});
    EXPECT_EQ(r.reason, "invalid_params");
    EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(Engine, WithoutAPidThePanelOfTheFrontApplication) {
    ASSERT_TRUE(engine_.execute({{"op", "inspect"}, {"pid", "7"}}, nullptr).ok);
    EXPECT_EQ(driver_->calls.front(), "detect 501");
}

TEST_F(Engine, NoPanel) {
    driver_->panel.reset();
    const BackendResult r = run({{"op", "save"}, {"path", "/tmp/a.txt"}});
    EXPECT_EQ(r.reason, "unavailable");
    EXPECT_EQ(r.errorMessage, "no-active-dialog");
    EXPECT_EQ(r.data,
              (json{{"ok", false}, {"error", "no_dialog"}, {"op", "save"}, {"dismissed", false}}));
    EXPECT_TRUE(driver_->steps().empty());
}

struct SaveCase {
    std::string name;
    json params;
    std::vector<std::string> steps;
    std::string path;
};

class EngineSave : public Engine, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(EngineSave, SplitsThePath) {
    json params = GetParam().params;
    params["op"] = "save";
    const BackendResult r = run(params);
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"op", "save"},
                            {"pid", 42},
                            {"path", GetParam().path},
                            {"dismissed", true},
                            {"method", "macos_dialog_operator"}}));
    EXPECT_EQ(driver_->steps(), GetParam().steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineSave,
    ::testing::Values(SaveCase{"folder_and_name",
                               {{"path", " /tmp/out/report.pdf \n"}},
                               {"goto /tmp/out", "set report.pdf", "read", "confirm save"},
                               "/tmp/out/report.pdf"},
                      SaveCase{"filename_wins",
                               {{"path", "/tmp/out/ignored.pdf"}, {"filename", " a.txt "}},
                               {"goto /tmp/out", "set a.txt", "read", "confirm save"},
                               "/tmp/out/ignored.pdf"},
                      SaveCase{"tilde_expanded",
                               {{"path", "~/Documents/x.md"}},
                               {"goto /Users/tester/Documents", "set x.md", "read", "confirm save"},
                               "/Users/tester/Documents/x.md"},
                      SaveCase{"name_only_needs_no_folder",
                               {{"path", "notes.txt"}},
                               {"set notes.txt", "read", "confirm save"},
                               "notes.txt"},
                      SaveCase{"dot_folder_is_no_folder",
                               {{"path", "./notes.txt"}},
                               {"set notes.txt", "read", "confirm save"},
                               "./notes.txt"},
                      SaveCase{"root_folder",
                               {{"path", "/x"}},
                               {"goto /", "set x", "read", "confirm save"},
                               "/x"}),
    CaseName{});

TEST_F(Engine, ANameThePanelChangedIsSetOnceMore) {
    driver_->typedBack = "report copy.pdf";
    ASSERT_TRUE(run({{"op", "save"}, {"path", "/tmp/report.pdf"}}).ok);
    EXPECT_EQ(driver_->steps(), (std::vector<std::string>{"goto /tmp", "set report.pdf", "read",
                                                          "set report.pdf", "confirm save"}));
    // The second setting decides nothing.
    driver_ = std::make_shared<ScriptedDriver>();
    driver_->typedBack = "";
    DialogOperatorEngine engine(driver_, [this](uint32_t us) { clock_.advance(us / 1e6); });
    ASSERT_TRUE(engine.execute({{"op", "save"}, {"pid", 1}, {"path", "a"}}, nullptr).ok);
    EXPECT_EQ(driver_->steps(), (std::vector<std::string>{"set a", "read", "confirm save"}));
}

TEST_F(Engine, OpenAndSelectFolderGoToTheWholePath) {
    for (const char* op : {"open", "select_folder"}) {
        driver_->calls.clear();
        driver_->pressed = false;
        const BackendResult r = run({{"op", op}, {"path", "~"}});
        ASSERT_TRUE(r.ok) << r.data;
        EXPECT_EQ(r.data["path"], "/Users/tester");
        EXPECT_EQ(driver_->steps(),
                  (std::vector<std::string>{"goto /Users/tester", std::string("confirm ") + op}));
    }
}

struct FailureCase {
    std::string name;
    json params;
    std::function<void(ScriptedDriver&)> setup;
    std::string reason, message;
    json data;
};

class EngineFailure : public Engine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineFailure, Reports) {
    if (GetParam().setup) GetParam().setup(*driver_);
    const BackendResult r = run(GetParam().params);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, GetParam().reason);
    EXPECT_EQ(r.errorMessage, GetParam().message);
    EXPECT_EQ(r.data, GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineFailure,
    ::testing::Values(
        FailureCase{
            "missing_path",
            {{"op", "open"}, {"path", "  "}},
            nullptr,
            "invalid_params",
            "Missing path for dialog_file open",
            {{"ok", false}, {"error", "invalid_params"}, {"op", "open"}, {"dismissed", false}}},
        FailureCase{
            "path_of_another_type",
            {{"op", "save"}, {"path", 5}},
            nullptr,
            "invalid_params",
            "Missing path for dialog_file save",
            {{"ok", false}, {"error", "invalid_params"}, {"op", "save"}, {"dismissed", false}}},
        FailureCase{"navigate_folder",
                    {{"op", "save"}, {"path", "/a/b.txt"}},
                    [](ScriptedDriver& d) { d.navigateOk = false; },
                    "unavailable",
                    "navigate-folder-failed",
                    {{"ok", false},
                     {"error", "unavailable"},
                     {"op", "save"},
                     {"path", "/a/b.txt"},
                     {"dismissed", false}}},
        FailureCase{"set_filename",
                    {{"op", "save"}, {"path", "/a/b.txt"}},
                    [](ScriptedDriver& d) { d.setOk = false; },
                    "unavailable",
                    "set-filename-failed",
                    {{"ok", false},
                     {"error", "unavailable"},
                     {"op", "save"},
                     {"path", "/a/b.txt"},
                     {"dismissed", false}}},
        FailureCase{"navigate_path",
                    {{"op", "select_folder"}, {"path", "/a"}},
                    [](ScriptedDriver& d) { d.navigateOk = false; },
                    "unavailable",
                    "navigate-path-failed",
                    {{"ok", false},
                     {"error", "unavailable"},
                     {"op", "select_folder"},
                     {"path", "/a"},
                     {"dismissed", false}}},
        FailureCase{"confirm_button",
                    {{"op", "open"}, {"path", "/a"}},
                    [](ScriptedDriver& d) { d.confirmOk = false; },
                    "unavailable",
                    "confirm-button-failed",
                    {{"ok", false},
                     {"error", "unavailable"},
                     {"op", "open"},
                     {"path", "/a"},
                     {"dismissed", false}}},
        FailureCase{"still_open",
                    {{"op", "open"}, {"path", "/a"}},
                    [](ScriptedDriver& d) { d.lingers = -1; },
                    "timeout",
                    "dialog-still-open",
                    {{"ok", false},
                     {"error", "dismiss_timeout"},
                     {"op", "open"},
                     {"path", "/a"},
                     {"dismissed", false}}},
        FailureCase{
            "cancel_failed",
            {{"op", "cancel"}},
            [](ScriptedDriver& d) { d.cancelOk = false; },
            "unavailable",
            "cancel-failed",
            {{"ok", false}, {"error", "unavailable"}, {"op", "cancel"}, {"dismissed", false}}},
        FailureCase{
            "cancel_still_open",
            {{"op", "cancel"}},
            [](ScriptedDriver& d) { d.lingers = -1; },
            "timeout",
            "dialog-still-open",
            {{"ok", false}, {"error", "dismiss_timeout"}, {"op", "cancel"}, {"dismissed", false}}}),
    CaseName{});

struct HostilePathCase {
    std::string name;
    json params;
    std::string message;  // "" when the path is taken
};

void PrintTo(const HostilePathCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineHostilePath : public Engine, public ::testing::WithParamInterface<HostilePathCase> {};

// A refused path is refused before anything is typed, and the reply does not repeat it.
TEST_P(EngineHostilePath, RefusedBeforeAnythingIsTyped) {
    const HostilePathCase& c = GetParam();
    const BackendResult r = run(c.params);
    if (c.message.empty()) {
        EXPECT_TRUE(r.ok) << r.data;
        EXPECT_FALSE(driver_->steps().empty());
        return;
    }
    EXPECT_EQ(r.reason, "invalid_params");
    EXPECT_EQ(r.errorMessage, c.message);
    const std::string op = c.params["op"];
    EXPECT_EQ(r.data,
              (json{{"ok", false}, {"error", "invalid_params"}, {"op", op}, {"dismissed", false}}));
    EXPECT_TRUE(driver_->steps().empty()) << driver_->steps().front();
}

// Paths of exactly `bytes` bytes.
std::string pathOf(size_t bytes) {
    return "/tmp/" + std::string(bytes - 5, 'p');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineHostilePath,
    ::testing::Values(
        HostilePathCase{"nul",
                        {{"op", "open"}, {"path", std::string("/tmp/a\0b", 8)}},
                        "Invalid path for dialog_file open"},
        HostilePathCase{"carriage_return",
                        {{"op", "save"}, {"path", "/tmp/a\rb.txt"}},
                        "Invalid path for dialog_file save"},
        HostilePathCase{"line_feed_inside",
                        {{"op", "select_folder"}, {"path", "/tmp/a\n/b"}},
                        "Invalid path for dialog_file select_folder"},
        HostilePathCase{"tab_inside",
                        {{"op", "open"}, {"path", "/tmp/a\tb"}},
                        "Invalid path for dialog_file open"},
        HostilePathCase{"escape",
                        {{"op", "open"}, {"path", "/tmp/\x1b[2J"}},
                        "Invalid path for dialog_file open"},
        HostilePathCase{"unit_separator",
                        {{"op", "open"}, {"path", "/tmp/a\x1f"}},
                        "Invalid path for dialog_file open"},
        HostilePathCase{"control_in_the_name",
                        {{"op", "save"}, {"path", "/tmp/x.txt"}, {"filename", "a\nb.txt"}},
                        "Invalid filename for save"},
        HostilePathCase{"over_the_limit",
                        {{"op", "open"}, {"path", pathOf(1024)}},
                        "Invalid path for dialog_file open"},
        HostilePathCase{"far_over_the_limit",
                        {{"op", "save"}, {"path", pathOf(5000)}},
                        "Invalid path for dialog_file save"},
        HostilePathCase{
            "a_name_that_makes_it_too_long",
            {{"op", "save"}, {"path", pathOf(1000) + "/x.txt"}, {"filename", std::string(30, 'n')}},
            "Invalid filename for save"},
        HostilePathCase{"at_the_limit", {{"op", "open"}, {"path", pathOf(1023)}}, ""},
        HostilePathCase{
            "saved_at_the_limit",
            {{"op", "save"}, {"path", "/tmp/x"}, {"filename", std::string(1023 - 5, 'n')}},
            ""},
        HostilePathCase{
            "line_ends_around_are_trimmed", {{"op", "open"}, {"path", "\t/tmp/a\r\n"}}, ""},
        HostilePathCase{
            "delete_is_no_control_character", {{"op", "open"}, {"path", "/tmp/a\x7f"}}, ""},
        HostilePathCase{"saved_in_the_root_at_the_limit",
                        {{"op", "save"}, {"path", "/x"}, {"filename", std::string(1022, 'n')}},
                        ""},
        HostilePathCase{"blanks_inside", {{"op", "open"}, {"path", "/tmp/my files/a b"}}, ""},
        HostilePathCase{"unicode", {{"op", "open"}, {"path", "/tmp/\u00e9t\u00e9"}}, ""}),
    CaseName{});

TEST_F(Engine, TheRootIsItsOwnLastComponent) {
    const BackendResult r = run({{"op", "save"}, {"path", "/"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(driver_->steps(),
              (std::vector<std::string>{"goto /", "set /", "read", "confirm save"}));
    EXPECT_EQ(splitSavePath("/a/b/").folder, "/a");
    EXPECT_EQ(splitSavePath("/a/b/").name, "b");
}

struct TimeoutCase {
    std::string name;
    json timeoutMs;
    double seconds;
};

class EngineTimeout : public Engine, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(EngineTimeout, BoundsTheWait) {
    driver_->lingers = -1;
    json params = {{"op", "cancel"}};
    if (!GetParam().timeoutMs.is_null()) params["timeoutMs"] = GetParam().timeoutMs;
    const double started = clock_.now();
    EXPECT_EQ(run(params).errorMessage, "dialog-still-open");
    EXPECT_NEAR(clock_.now() - started, GetParam().seconds, 0.0251);
    for (uint32_t us : slept_) EXPECT_EQ(us, 25000u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTimeout,
                         ::testing::Values(TimeoutCase{"absent", nullptr, 2.0},
                                           TimeoutCase{"zero", 0, 0.25},
                                           TimeoutCase{"above", 60000, 10.0},
                                           TimeoutCase{"a_string", "900", 2.0},
                                           TimeoutCase{"inside", 1000, 1.0}),
                         CaseName{});

TEST_F(Engine, APanelThatGoesLateIsStillDismissed) {
    driver_->lingers = 3;
    const BackendResult r = run({{"op", "cancel"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"op", "cancel"},
                            {"pid", 42},
                            {"dismissed", true},
                            {"method", "macos_dialog_operator"}}));
    EXPECT_EQ(slept_.size(), 3u);
}

// Cancels the request as the folder is reached.
class CancelOnGoto final : public ScriptedDriver {
  public:
    daemon::CancelToken token = std::make_shared<daemon::DaemonCancelToken>();
    bool navigateGoToFolder(int32_t pid, const std::string& path) override {
        token->cancel();
        return ScriptedDriver::navigateGoToFolder(pid, path);
    }
};

TEST_F(Engine, CancelledOnEntryOrBeforeConfirming) {
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    token->cancel();
    BackendResult r = run({{"op", "inspect"}}, token);
    EXPECT_EQ(r.reason, "aborted");
    EXPECT_EQ(r.errorMessage, "dialog_file aborted");
    EXPECT_TRUE(driver_->calls.empty());

    auto driver = std::make_shared<CancelOnGoto>();
    DialogOperatorEngine engine(driver, [this](uint32_t us) { clock_.advance(us / 1e6); });
    r = engine.execute({{"op", "open"}, {"pid", 1}, {"path", "/a"}}, driver->token);
    EXPECT_EQ(r.errorMessage, "dialog_file aborted");
    EXPECT_EQ(r.data, (json{{"ok", false}, {"error", "aborted"}}));
    EXPECT_EQ(driver->steps(), (std::vector<std::string>{"goto /a"}));
}

TEST_F(Engine, ACancelDuringTheWaitIsATimeout) {
    driver_->lingers = -1;
    auto token = std::make_shared<daemon::DaemonCancelToken>();
    driver_->onConfirm = [token] { token->cancel(); };
    const BackendResult r = run({{"op", "open"}, {"path", "/a"}}, token);
    EXPECT_EQ(r.reason, "timeout");
    EXPECT_EQ(r.errorMessage, "dialog-still-open");
    EXPECT_TRUE(slept_.empty());
}

// ---- the live driver against a simulated panel --------------------------------------------------

// The go-to sheet Command-Shift-G brings up: Return takes the typed folder into the panel's
// "AXHelp" and puts the focus back on the name field.
json goToSheet() {
    return {{"id", "goto"},
            {"role", "AXSheet"},
            {"children",
             {{{"id", "goto-field"},
               {"role", "AXTextField"},
               {"attrs", {{"AXValue", ""}, {"AXFocused", false}}},
               {"settable", {"AXValue", "AXFocused"}},
               {"onEvent",
                {{"key36",
                  {{{"copy", "AXValue"}, {"into", "AXHelp"}, {"on", "panel"}},
                   {{"focus", "name-field"}},
                   {{"remove", "goto"}}}}}}}}}};
}

json button(const std::string& id, const std::string& title, json effects) {
    json b = {{"id", id}, {"role", "AXButton"}, {"attrs", {{"AXTitle", title}}}};
    b["actions"] = {{"AXPress", std::move(effects)}};
    return b;
}

const json DISMISS = json::array({{{"remove", "panel"}}});

json nameField(json extra = json::object()) {
    json f = {
        {"id", "name-field"},
        {"role", "AXTextField"},
        {"attrs",
         {{"AXIdentifier", "saveAsNameTextField"}, {"AXValue", "Untitled"}, {"AXFocused", false}}},
        {"settable", {"AXValue", "AXFocused"}}};
    f.update(extra);
    return f;
}

// A save sheet on a document window: a name field, a file outline, Save and Cancel; Escape
// dismisses it.
json savePanel(json children = nullptr, json attrs = json::object()) {
    if (children.is_null())
        children = {nameField(),
                    {{"id", "files"}, {"role", "AXOutline"}},
                    button("save", "Save", DISMISS),
                    button("cancel", "Cancel", DISMISS)};
    json a = {{"AXIdentifier", "save-panel"}, {"AXTitle", "Save"}};
    a.update(attrs);
    return {{"id", "panel"},
            {"role", "AXSheet"},
            {"attrs", a},
            {"onEvent", {{"key53", DISMISS}}},
            {"children", std::move(children)}};
}

bool hasId(const json& tree, const std::string& id) {
    if (tree.is_object()) {
        if (tree.value("id", "") == id) return true;
        for (const auto& [k, v] : tree.items())
            if (k == "children" && hasId(v, id)) return true;
    }
    if (tree.is_array())
        for (const json& e : tree)
            if (hasId(e, id)) return true;
    return false;
}

class LivePanel : public ::testing::Test {
  protected:
    // The editor (pid 501) with `windowChildren` in its document window, in front unless
    // `front` names another application; a second application (pid 777) is always there.
    void load(json windowChildren, json app = json::object(), int32_t front = PID) {
        mac_.reset();
        json menu = {{"id", "bar"},
                     {"role", "AXMenuBar"},
                     {"children",
                      {{{"id", "file"},
                        {"role", "AXMenuBarItem"},
                        {"children",
                         {{{"id", "file-menu"},
                           {"role", "AXMenu"},
                           {"children",
                            {{{"id", "goto-item"},
                              {"role", "AXMenuItem"},
                              {"attrs",
                               {{"AXTitle", "Go to Folder…"},
                                {"AXEnabled", true},
                                {"AXMenuItemCmdChar", "G"},
                                {"AXMenuItemCmdModifiers", 1}}},
                              {"actions",
                               {{"AXPress", {{{"add", goToSheet()}, {"to", "panel"}}}}}}}}}}}}}}}};
        json doc = {{"id", "doc"},
                    {"role", "AXWindow"},
                    {"frame", {0, 0, 800, 600}},
                    {"attrs", {{"AXTitle", "Untitled"}}},
                    {"children", std::move(windowChildren)}};
        json a = {{"pid", PID},
                  {"bundleId", "com.example.editor"},
                  {"name", "Editor"},
                  {"attrs", {{"AXMenuBar", {{"element", "bar"}}}}},
                  {"children", {menu, doc}}};
        if (hasId(doc, "name-field")) a["focused"] = "name-field";
        a.update(app);
        json other = {{"pid", 777}, {"bundleId", "com.example.other"}, {"name", "Other"}};
        json world = {{"apps", {a, other}}, {"front", front}};
        auto m = InProcessMac::fromJSON(world.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        ax::axErrorStreak = 0;
        since_ = 0;
    }
    BackendResult run(json params) {
        if (!params.contains("pid")) params["pid"] = PID;
        if (!params.contains("timeoutMs")) params["timeoutMs"] = 500;
        return backend_.dialogFile(params, nullptr);
    }
    // What the call did, in order: values set, buttons pressed, keys posted (down only).
    std::vector<std::string> did() {
        std::vector<std::string> out;
        for (const json& e : mac_->journal(since_)) {
            since_ = e.value("seq", since_);
            const std::string kind = e.value("kind", "");
            const std::string element = e.contains("element") && e["element"].is_string()
                                            ? e["element"].get<std::string>()
                                            : std::string("?");
            if (kind == "set") {
                out.push_back("set " + element + " " + e["attribute"].get<std::string>() + "=" +
                              e["value"].dump());
            } else if (kind == "perform") {
                out.push_back("perform " + element + " " + e["action"].get<std::string>());
            } else if (kind == "post-event" && e["event"].value("type", 0) == 10) {
                out.push_back("key " + std::to_string(e["event"].value("keyCode", -1)) + " " +
                              std::to_string(e["event"].value("flags", 0)));
            }
        }
        return out;
    }
    bool panelThere() {
        return mac_->withWorld(
            [](trel::sim::World& w) { return w.elementNamed("panel").has_value(); });
    }
    std::optional<std::string> attribute(const std::string& element, const std::string& name) {
        return mac_->withWorld([&](trel::sim::World& w) -> std::optional<std::string> {
            auto e = w.elementNamed(element);
            if (!e) return std::nullopt;
            const auto* n = w.node(*e);
            auto it = n->attributes.find(name);
            if (it == n->attributes.end() || !it->second.string()) return std::nullopt;
            return *it->second.string();
        });
    }

    std::unique_ptr<InProcessMac> mac_;
    uint64_t since_ = 0;
    MacAccessibilityBackend backend_{nullptr};
};

TEST_F(LivePanel, SaveGoesToTheFolderNamesTheFileAndConfirms) {
    load({savePanel()});
    const BackendResult r = run({{"op", "save"}, {"path", "/tmp/out/report.txt"}});
    ASSERT_TRUE(r.ok) << r.data << " " << r.errorMessage.value_or("");
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"op", "save"},
                            {"pid", PID},
                            {"path", "/tmp/out/report.txt"},
                            {"dismissed", true},
                            {"method", "macos_dialog_operator"}}));
    EXPECT_EQ(did(), (std::vector<std::string>{
                         "key 5 1179648",              // Command-Shift-G at the system level
                         "perform goto-item AXPress",  // as the panel's menu takes it
                         "set goto-field AXFocused=true",
                         "set goto-field AXValue=\"/tmp/out\"",
                         "key 36 0",
                         "set name-field AXFocused=true",
                         "set name-field AXValue=\"report.txt\"",
                         "perform save AXPress",
                     }));
    EXPECT_FALSE(panelThere());
}

TEST_F(LivePanel, OpenTypesTheWholePath) {
    load({savePanel({{{"id", "files"}, {"role", "AXBrowser"}},
                     button("open", "Open", DISMISS),
                     button("cancel", "Cancel", DISMISS)},
                    {{"AXIdentifier", ""}, {"AXTitle", "Open"}})},
         {{"focused", "files"}});
    const BackendResult r = run({{"op", "select_folder"}, {"path", " /Users/x/Pictures "}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(did(), (std::vector<std::string>{"key 5 1179648", "perform goto-item AXPress",
                                               "set goto-field AXFocused=true",
                                               "set goto-field AXValue=\"/Users/x/Pictures\"",
                                               "key 36 0", "perform open AXPress"}));
}

TEST_F(LivePanel, TheDefaultButtonWhenNoneHasAConfirmingTitle) {
    load({savePanel(
        {nameField(), button("done", "Done", DISMISS), button("cancel", "Cancel", DISMISS)},
        {{"AXDefaultButton", {{"element", "done"}}}})});
    ASSERT_TRUE(run({{"op", "save"}, {"path", "a.txt"}}).ok);
    EXPECT_EQ(did(), (std::vector<std::string>{"set name-field AXFocused=true",
                                               "set name-field AXValue=\"a.txt\"",
                                               "perform done AXPress"}));
}

TEST_F(LivePanel, ConfirmFailsWithoutAnyButtonToPress) {
    load({savePanel({nameField(), button("done", "Done", DISMISS)})});
    const BackendResult r = run({{"op", "save"}, {"path", "a.txt"}});
    EXPECT_EQ(r.errorMessage, "confirm-button-failed");
    EXPECT_TRUE(panelThere());
}

TEST_F(LivePanel, APanelThatStaysOpenTimesOut) {
    load({savePanel({nameField(), button("save", "Save", json::array()),
                     button("cancel", "Cancel", json::array())})});
    const auto started = std::chrono::steady_clock::now();
    const BackendResult r = run({{"op", "save"}, {"path", "a.txt"}, {"timeoutMs", 300}});
    EXPECT_EQ(r.reason, "timeout");
    EXPECT_EQ(r.data, (json{{"ok", false},
                            {"error", "dismiss_timeout"},
                            {"op", "save"},
                            {"path", "a.txt"},
                            {"dismissed", false}}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

TEST_F(LivePanel, CancelPressesCancel) {
    load({savePanel()});
    const BackendResult r = run({{"op", "cancel"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(did(), (std::vector<std::string>{"perform cancel AXPress"}));
    EXPECT_FALSE(panelThere());
}

TEST_F(LivePanel, CancelWithoutACancelButtonPostsEscape) {
    load({savePanel({nameField(), button("save", "Save", DISMISS)})});
    const BackendResult r = run({{"op", "cancel"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(did(), (std::vector<std::string>{"key 53 0"}));
    EXPECT_FALSE(panelThere());
}

TEST_F(LivePanel, NoKeyLandsInAnotherApplication) {
    // The editor will not come to the front: the go-to step posts nothing.
    load({savePanel()}, {{"workspace", {{"refuseActivation", true}}}}, 777);
    BackendResult r = run({{"op", "save"}, {"path", "/tmp/out/report.txt"}});
    EXPECT_EQ(r.errorMessage, "navigate-folder-failed");
    EXPECT_EQ(r.data, (json{{"ok", false},
                            {"error", "unavailable"},
                            {"op", "save"},
                            {"path", "/tmp/out/report.txt"},
                            {"dismissed", false}}));
    EXPECT_TRUE(did().empty());
    r = run({{"op", "open"}, {"path", "/tmp"}});
    EXPECT_EQ(r.errorMessage, "navigate-path-failed");
    // Cancel skips its Escape and ends as a panel that stays does.
    load({savePanel({nameField(), button("save", "Save", DISMISS)})},
         {{"workspace", {{"refuseActivation", true}}}}, 777);
    r = run({{"op", "cancel"}, {"timeoutMs", 250}});
    EXPECT_EQ(r.reason, "timeout");
    EXPECT_EQ(r.errorMessage, "dialog-still-open");
    EXPECT_TRUE(panelThere());
    for (const json& e : mac_->journal()) EXPECT_NE(e.value("kind", ""), "post-event") << e;
}

TEST_F(LivePanel, AGoToFieldThatNeverComesFailsInTime) {
    load({savePanel()});
    mac_->withWorld([](trel::sim::World& w) {
        auto item = w.elementNamed("goto-item");
        w.node(*item)->onAction.clear();
    });
    auto started = std::chrono::steady_clock::now();
    BackendResult r = run({{"op", "open"}, {"path", "/tmp"}, {"timeoutMs", 3000}});
    EXPECT_EQ(r.errorMessage, "navigate-path-failed");
    auto spent = std::chrono::steady_clock::now() - started;
    EXPECT_GE(spent, std::chrono::milliseconds(1200));
    EXPECT_LT(spent, std::chrono::milliseconds(3000));
    (void)did();

    // A shorter time-out bounds the wait for the field too: the panel stays as it is, and the
    // answer is the time-out.
    started = std::chrono::steady_clock::now();
    r = run({{"op", "open"}, {"path", "/tmp"}, {"timeoutMs", 400}});
    spent = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.reason, "timeout");
    EXPECT_EQ(r.errorMessage, "dialog-still-open");
    EXPECT_EQ(r.data, (json{{"ok", false},
                            {"error", "dismiss_timeout"},
                            {"op", "open"},
                            {"path", "/tmp"},
                            {"dismissed", false}}));
    EXPECT_LT(spent, std::chrono::milliseconds(1200));
    EXPECT_TRUE(panelThere());
    // Only the go-to request went out (its shortcut, which presses the menu item): no path
    // typed, no Return, no confirm.
    EXPECT_EQ(did(), (std::vector<std::string>{"key 5 1179648", "perform goto-item AXPress"}));
}

TEST_F(LivePanel, InspectReportsThePanel) {
    load({savePanel()});
    const BackendResult r = run({{"op", "inspect"}});
    ASSERT_TRUE(r.ok) << r.data;
    EXPECT_EQ(r.data, (json{{"ok", true},
                            {"op", "inspect"},
                            {"pid", PID},
                            {"present", true},
                            {"identifier", "save-panel"},
                            {"title", "Save"},
                            {"role", "AXSheet"},
                            {"subrole", ""},
                            {"hasSaveField", true}}));
    EXPECT_TRUE(did().empty());
    load(json::array());
    EXPECT_EQ(
        run({{"op", "inspect"}}).data,
        (json{{"ok", false}, {"error", "no_dialog"}, {"op", "inspect"}, {"dismissed", false}}));
}

struct RecognitionCase {
    std::string name;
    json panel;
    bool recognised;
};

class PanelRecognition : public LivePanel, public ::testing::WithParamInterface<RecognitionCase> {};

TEST_P(PanelRecognition, Decides) {
    load({GetParam().panel});
    const auto panel = LiveAXDialogDriver::findPanelElement(PID);
    EXPECT_EQ(panel.has_value(), GetParam().recognised);
}

json sheet(json attrs, json children, const char* role = "AXSheet") {
    return {{"id", "panel"},
            {"role", role},
            {"attrs", std::move(attrs)},
            {"children", std::move(children)}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelRecognition,
    ::testing::Values(
        RecognitionCase{"identifier_mark_in_capitals",
                        sheet({{"AXIdentifier", "com.Apple.NSOpenPanel.1"}}, json::array()), true},
        RecognitionCase{
            "cancel_and_unknown_button",
            sheet(json::object(), {button("c", "Cancel", DISMISS), button("d", "Done", DISMISS)}),
            false},
        RecognitionCase{"cancel_and_outline",
                        sheet(json::object(), {button("c", "Cancel", DISMISS),
                                               {{"id", "o"}, {"role", "AXOutline"}}}),
                        true},
        RecognitionCase{
            "cancel_and_confirm_in_a_titled_group",
            sheet({{"AXTitle", "Export Selection"}},
                  {button("c", "Cancel", DISMISS), button("x", "Export", DISMISS)}, "AXDialog"),
            true},
        RecognitionCase{
            "untitled_dialog_without_subrole_is_never_scanned",
            sheet(json::object(), {button("c", "Cancel", DISMISS), button("x", "Save", DISMISS)},
                  "AXDialog"),
            false},
        RecognitionCase{"save_field_alone", sheet(json::object(), {nameField()}), true},
        RecognitionCase{
            "a_dialog_child",
            sheet({{"AXSubrole", "AXDialog"}},
                  {button("c", "Cancel", DISMISS), button("x", "Choose", DISMISS)}, "AXDialog"),
            true}),
    CaseName{});

TEST_F(LivePanel, SheetsAreTriedBeforeWindows) {
    // The document window itself looks like a panel too, but its sheet is the one.
    load({savePanel()});
    mac_->withWorld([&](trel::sim::World& w) {
        auto doc = w.elementNamed("doc");
        w.node(*doc)->attributes["AXIdentifier"] = platform::AXValue("nssavepanel-window");
    });
    const auto panel = LiveAXDialogDriver::findPanelElement(PID);
    ASSERT_TRUE(panel);
    const std::string name =
        mac_->withWorld([&](trel::sim::World& w) { return w.node(*panel)->name; });
    EXPECT_EQ(name, "panel");
}

TEST_F(LivePanel, TheSheetsOfALaterWindowAreTriedFirst) {
    json first = {{"id", "doc"},
                  {"role", "AXWindow"},
                  {"frame", {0, 0, 800, 600}},
                  {"children", {savePanel()}}};
    json openSheet = {{"id", "panel2"},
                      {"role", "AXSheet"},
                      {"attrs", {{"AXIdentifier", "open-panel"}, {"AXTitle", "Open"}}}};
    json second = {{"id", "doc2"},
                   {"role", "AXWindow"},
                   {"frame", {0, 0, 400, 300}},
                   {"children", {openSheet}}};
    load(json::array(), {{"children", {first, second}}, {"attrs", json::object()}});
    const auto panel = LiveAXDialogDriver::findPanelElement(PID);
    ASSERT_TRUE(panel);
    const std::string name =
        mac_->withWorld([&](trel::sim::World& w) { return w.node(*panel)->name; });
    EXPECT_EQ(name, "panel2");
}

TEST_F(LivePanel, SecureFieldsAreNeverTypedInto) {
    const std::string secret = "pa55-SECRET";
    json secure = {{"id", "pw"},
                   {"role", "AXTextField"},
                   {"subrole", "AXSecureTextField"},
                   {"attrs", {{"AXValue", secret}}},
                   {"settable", {"AXValue"}}};
    json named = {{"id", "pin"},
                  {"role", "AXTextField"},
                  {"attrs", {{"AXValue", secret}, {"AXTitle", "Password"}}},
                  {"settable", {"AXValue"}}};
    json plain = {{"id", "plain"},
                  {"role", "AXTextField"},
                  {"attrs", {{"AXValue", ""}}},
                  {"settable", {"AXValue"}}};
    load({savePanel({secure, named, plain, button("save", "Save", DISMISS),
                     button("cancel", "Cancel", DISMISS)})});
    const BackendResult r = run({{"op", "save"}, {"path", "b.txt"}});
    ASSERT_TRUE(r.ok) << r.data;
    const std::vector<std::string> steps = did();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "set plain AXValue=\"b.txt\""), steps.end());
    for (const std::string& step : steps)
        EXPECT_TRUE(step.find(" pw ") == std::string::npos &&
                    step.find(" pin ") == std::string::npos)
            << step;
    const std::string reply = r.data.dump() + r.errorMessage.value_or("");
    EXPECT_EQ(reply.find(secret), std::string::npos);
    EXPECT_EQ(reply.find(std::to_string(secret.size())), std::string::npos);
    // The inspect reply names the panel only.
    load({savePanel(
        {secure, named, button("save", "Save", DISMISS), button("cancel", "Cancel", DISMISS)})});
    const BackendResult i = run({{"op", "inspect"}});
    EXPECT_EQ(i.data.dump().find(secret), std::string::npos);
}

struct SecretSaveFieldCase {
    std::string name;
    json field;                // the attributes of a field that carries the save-name identifier
    std::string subrole = "";  // its subrole
    std::string role = "AXTextField";
    bool secret = true;
};

void PrintTo(const SecretSaveFieldCase& c, std::ostream* os) {
    *os << c.name;
}

class SecretSaveField : public LivePanel,
                        public ::testing::WithParamInterface<SecretSaveFieldCase> {};

// Whatever a secret field is called, no file name goes into it, none is read back from it and the
// panel does not count it as its name field.
TEST_P(SecretSaveField, IsNeverTheNameField) {
    const SecretSaveFieldCase& c = GetParam();
    const std::string secret = "hunter2-SAVED";
    json attrs = c.field;
    attrs["AXIdentifier"] = "saveAsNameTextField";
    attrs["AXValue"] = secret;
    json field = {{"id", "name-field"},
                  {"role", c.role},
                  {"attrs", attrs},
                  {"settable", {"AXValue", "AXFocused"}}};
    if (!c.subrole.empty()) field["subrole"] = c.subrole;
    json children = {field, button("save", "Save", DISMISS), button("cancel", "Cancel", DISMISS)};
    if (attrs.contains("AXTitleUIElement"))
        children.push_back(
            {{"id", "caption"}, {"role", "AXStaticText"}, {"attrs", {{"AXValue", "Password:"}}}});
    load({savePanel(children)});
    const BackendResult inspected = run({{"op", "inspect"}});
    ASSERT_TRUE(inspected.ok) << inspected.data;
    EXPECT_EQ(inspected.data["hasSaveField"], !c.secret);
    did();
    const BackendResult saved = run({{"op", "save"}, {"path", "b.txt"}});
    if (c.secret) {
        EXPECT_EQ(saved.errorMessage, "set-filename-failed") << saved.data;
        for (const std::string& step : did())
            EXPECT_EQ(step.find("name-field"), std::string::npos) << step;
        EXPECT_EQ(attribute("name-field", "AXValue"), secret);
    } else {
        EXPECT_TRUE(saved.ok) << saved.data;
        const std::vector<std::string> steps = did();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "set name-field AXValue=\"b.txt\""),
                  steps.end());
    }
    for (const BackendResult* r : {&inspected, &saved}) {
        const std::string reply = r->data.dump() + r->errorMessage.value_or("");
        EXPECT_EQ(reply.find("hunter2"), std::string::npos) << reply;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SecretSaveField,
    ::testing::Values(SecretSaveFieldCase{"secure_subrole", json::object(), "AXSecureTextField"},
                      SecretSaveFieldCase{"secure_role", json::object(), "", "AXSecureTextField"},
                      SecretSaveFieldCase{"titled_password", {{"AXTitle", "Password"}}},
                      SecretSaveFieldCase{"described_passcode", {{"AXDescription", "Passcode"}}},
                      SecretSaveFieldCase{"help_passphrase", {{"AXHelp", "Your passphrase"}}},
                      SecretSaveFieldCase{"placeholder_pin", {{"AXPlaceholderValue", "PIN"}}},
                      SecretSaveFieldCase{"captioned_password",
                                          {{"AXTitleUIElement", {{"element", "caption"}}}}},
                      SecretSaveFieldCase{
                          "plain_name_field", {{"AXTitle", "Save As:"}}, "", "AXTextField", false}),
    CaseName{});

TEST_F(LivePanel, ASecretNameFieldGivesWayToAPlainField) {
    json secure = nameField({{"subrole", "AXSecureTextField"}});
    json plain = {{"id", "plain"},
                  {"role", "AXTextField"},
                  {"attrs", {{"AXValue", ""}}},
                  {"settable", {"AXValue", "AXFocused"}}};
    load({savePanel(
        {secure, plain, button("save", "Save", DISMISS), button("cancel", "Cancel", DISMISS)})});
    EXPECT_EQ(run({{"op", "inspect"}}).data["hasSaveField"], true);
    did();
    ASSERT_TRUE(run({{"op", "save"}, {"path", "c.txt"}}).ok);
    const std::vector<std::string> steps = did();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "set plain AXValue=\"c.txt\""), steps.end());
    for (const std::string& step : steps)
        EXPECT_EQ(step.find("name-field"), std::string::npos) << step;
}

}  // namespace
}  // namespace trel::backends
