// Priming of lazily built trees and the front-application question, against the in-process
// simulated Mac: which applications are browsers or Electron applications, switching their trees
// on once, the primer's records and their limits, and the fall-backs of the front application.
#include "dump/priming/priming.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::dump {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::testing::InProcessMac;
using tests::support::CaseName;

// ---- Tables ------------------------------------------------------------------------------------

struct BundleCase {
    const char* name;
    std::optional<std::string> bundle;
    bool lazy;       // browserLazyA11yAttribute gives "AXEnhancedUserInterface"
    bool debounced;  // browserA11yDebounced
    bool browser;    // isBrowserApp
};

const BundleCase BUNDLE_CASES[] = {
    {"Safari in any case", "Com.Apple.SAFARI", false, false, true},
    {"Firefox", "org.mozilla.firefox", true, false, true},
    {"Firefox upper case", "ORG.MOZILLA.FIREFOX", true, false, true},
    {"Chrome", "com.google.Chrome", true, true, true},
    {"Arc", "company.thebrowser.Browser", true, true, true},
    {"Opera", "com.operasoftware.Opera", true, true, true},
    {"safari and chrome together", "com.example.safari.chrome", false, false, true},
    {"an unrelated browser word", "com.example.browserkit", false, false, true},
    {"an editor", "com.example.editor", false, false, false},
    {"no bundle identifier", std::nullopt, false, false, false},
};

class BundleTable : public ::testing::TestWithParam<BundleCase> {};

TEST_P(BundleTable, BrowserFamilies) {
    const BundleCase& c = GetParam();
    EXPECT_EQ(browserLazyA11yAttribute(c.bundle),
              c.lazy ? std::optional<std::string>("AXEnhancedUserInterface") : std::nullopt);
    EXPECT_EQ(browserA11yDebounced(c.bundle), c.debounced);
    RunningApplication app;
    app.bundleIdentifier = c.bundle;
    EXPECT_EQ(isBrowserApp(app), c.browser);
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleTable, ::testing::ValuesIn(BUNDLE_CASES), CaseName());

// A bundle directory that carries the Electron framework, removed at the end.
class ElectronBundle {
  public:
    ElectronBundle() {
        std::string pattern = (std::filesystem::temp_directory_path() / "trel-electron-XXXXXX");
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
        std::filesystem::create_directories(std::filesystem::path(path_) / "Contents" /
                                            "Frameworks" / "Electron Framework.framework");
    }
    ~ElectronBundle() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

TEST(IsElectronApp, HintsNamesAndTheFramework) {
    ElectronBundle bundle;
    ASSERT_FALSE(bundle.path().empty());
    struct Case {
        const char* name;
        std::optional<std::string> bundleId, localizedName, bundlePath;
        bool want;
    } cases[] = {
        {"bundle hint in any case", "COM.Microsoft.VSCode", std::nullopt, std::nullopt, true},
        {"bundle hint as a prefix", "com.todesktop.230313mzl4w4u92", std::nullopt, std::nullopt,
         true},
        {"name with spaces and a line break", "com.example.chat", " Slack\n", std::nullopt, true},
        {"name must equal a hint", "com.example.chat", "Slack Beta", std::nullopt, false},
        {"framework in the bundle", "com.example.chat", "Chat", bundle.path(), true},
        {"framework under a trailing slash", "com.example.chat", "Chat", bundle.path() + "/", true},
        {"plain bundle", "com.example.chat", "Chat", "/nonexistent/Chat.app", false},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        RunningApplication app;
        app.bundleIdentifier = c.bundleId;
        app.localizedName = c.localizedName;
        app.bundlePath = c.bundlePath;
        EXPECT_EQ(ElectronA11yPrimer::isElectronApp(app), c.want) << c.name;
    }
}

// ---- Against a simulated Mac -------------------------------------------------------------------

json browser(int32_t pid, const std::string& bundle, bool on = false) {
    return {{"pid", pid},
            {"bundleId", bundle},
            {"name", bundle},
            {"attrs", {{"AXEnhancedUserInterface", on}}},
            {"settable", json::array({"AXEnhancedUserInterface"})}};
}

json electron(int32_t pid, const std::string& bundle = "com.electron.sample") {
    return {{"pid", pid},
            {"bundleId", bundle},
            {"name", "Sample"},
            {"attrs", {{"AXManualAccessibility", false}}},
            {"settable", json::array({"AXManualAccessibility"})}};
}

class PrimingTest : public ::testing::Test {
  protected:
    void load(json apps, json extra = json::object()) {
        mac_.reset();  // it restores the services it replaced: end it before the next starts
        json w = {{"permissions", {{"accessibility", true}}}, {"apps", std::move(apps)}};
        for (const auto& [k, v] : extra.items()) w[k] = v;
        auto m = InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
    }
    RunningApplication app(int32_t pid) {
        auto a = platform::workspace().application(pid);
        EXPECT_TRUE(a) << pid;
        return a.value_or(RunningApplication{});
    }
    // The attributes set on applications, as "pid:attribute".
    std::vector<std::string> sets() {
        std::vector<std::string> out;
        for (const json& e : mac_->journal()) {
            if (e["kind"] == "set")
                out.push_back(std::to_string(e["ref"][0].get<int>()) + ":" +
                              e["attribute"].get<std::string>());
        }
        return out;
    }
    std::unique_ptr<InProcessMac> mac_;
};

TEST_F(PrimingTest, EnableBrowserA11yIfNeeded) {
    load(json::array({browser(801, "org.mozilla.firefox"),
                      browser(802, "com.google.Chrome", true),
                      {{"pid", 803}, {"bundleId", "com.example.editor"}},
                      {{"pid", 804}, {"bundleId", "com.brave.Browser"}}}));
    struct Case {
        const char* name;
        int32_t pid;
        bool want;
        std::string stderrText;
        bool requests;
    } cases[] = {
        {"switched on", 801, true,
         "trel-ax: enabled AXEnhancedUserInterface on org.mozilla.firefox (set AXError 0) — "
         "browser will build its full web a11y tree\n",
         true},
        {"already on", 802, false, "", true},
        {"not a browser", 803, false, "", false},
        {"does not stick", 804, false,
         "trel-ax: AXEnhancedUserInterface did not stick on com.brave.Browser (set AXError "
         "-25205)\n",
         true},
    };
    for (const Case& c : cases) {
        const uint64_t before = mac_->exchanges();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(enableBrowserA11yIfNeeded(app(c.pid), AXElement::application(c.pid)), c.want)
            << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderrText) << c.name;
        // app() itself is one exchange.
        EXPECT_EQ(mac_->exchanges() > before + 1, c.requests) << c.name;
    }
    EXPECT_EQ(sets(), (std::vector<std::string>{"801:AXEnhancedUserInterface"}));
}

TEST_F(PrimingTest, PrimeBrowserA11ySkipsTheExcluded) {
    load(json::array({browser(811, "org.mozilla.firefox"),
                      browser(812, "com.google.Chrome"),
                      browser(813, "com.apple.Safari"),
                      {{"pid", 814}, {"bundleId", "com.example.editor"}}}));
    ::testing::internal::CaptureStderr();
    primeBrowserA11y({812});
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sets(), (std::vector<std::string>{"811:AXEnhancedUserInterface"}));
}

TEST_F(PrimingTest, PrimeBrowserA11yNeedsTrust) {
    load(json::array({browser(821, "org.mozilla.firefox")}),
         {{"permissions", {{"accessibility", false}}}});
    primeBrowserA11y({});
    EXPECT_TRUE(sets().empty());
}

json windowOf(const std::string& id, int number, double x) {
    return {{"id", id},
            {"role", "AXWindow"},
            {"subrole", "AXStandardWindow"},
            {"frame", {x, 0, 400, 300}},
            {"windowNumber", number}};
}

TEST_F(PrimingTest, LiveFrontmostApplicationFallsBackStepByStep) {
    json apps = json::array(
        {{{"pid", 831}, {"bundleId", "com.example.one"}, {"children", {windowOf("w1", 31, 0)}}},
         {{"pid", 832},
          {"bundleId", "com.example.accessory"},
          {"policy", "accessory"},
          {"children", {windowOf("w2", 32, 100)}}},
         {{"pid", 833}, {"bundleId", "com.example.three"}, {"children", {windowOf("w3", 33, 200)}}},
         {{"pid", 834}, {"bundleId", "com.example.four"}}});
    struct Case {
        const char* name;
        json extra;
        std::optional<int32_t> want;
    } cases[] = {
        {"accessibility names another application", {{"front", 834}, {"axFront", 833}}, 833},
        {"no focused application: the top ordinary window's owner",
         {{"front", 834},
          {"axFront", 0},
          {"windowServer",
           {{"order", {32, 31, 33}}, {"windows", json::array({{{"number", 31}, {"alpha", 0}}})}}}},
         833},
        {"no windows either: the workspace's answer",
         {{"front", 834},
          {"axFront", 0},
          {"windowServer", {{"fail", {17}}, {"windows", json::array()}}}},
         834},
        {"nothing at all", {{"axFront", 0}, {"windowServer", {{"fail", {17}}}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        load(apps, c.extra);
        std::optional<RunningApplication> front = liveFrontmostApplication();
        EXPECT_EQ(front ? std::optional<int32_t>(front->pid) : std::nullopt, c.want) << c.name;
    }
}

// The primer is one per process: each test uses pids no other test uses.
TEST_F(PrimingTest, ElectronPrimerPrimesOncePerPid) {
    load(json::array({electron(841),
                      electron(842, "com.example.plain"),
                      {{"pid", 843}, {"bundleId", "com.electron.stubborn"}}}));
    ElectronA11yPrimer& primer = ElectronA11yPrimer::shared();
    EXPECT_TRUE(primer.primeIfNeeded(app(841), std::nullopt, false));
    uint64_t before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(841), std::nullopt, false)) << "recorded";
    EXPECT_EQ(mac_->exchanges(), before + 1) << "only app() asked the Mac";

    EXPECT_FALSE(primer.primeIfNeeded(app(842), std::nullopt, false)) << "not Electron";
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(842), std::nullopt, false));
    EXPECT_EQ(mac_->exchanges(), before + 1);

    // A refused switch is not recorded: the next call tries again.
    EXPECT_FALSE(primer.primeIfNeeded(app(843), std::nullopt, false));
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(843), std::nullopt, false));
    EXPECT_GT(mac_->exchanges(), before + 1);
    EXPECT_EQ(sets(), (std::vector<std::string>{"841:AXManualAccessibility"}));
}

TEST_F(PrimingTest, ElectronPrimerRecordsAtMost128Pids) {
    json apps = json::array();
    for (int32_t pid = 900; pid < 1030; ++pid) apps.push_back(electron(pid));
    load(apps);
    ElectronA11yPrimer& primer = ElectronA11yPrimer::shared();
    ASSERT_TRUE(primer.primeIfNeeded(app(900), std::nullopt, false));
    for (int32_t pid = 901; pid <= 1028; ++pid)
        ASSERT_TRUE(primer.primeIfNeeded(app(pid), std::nullopt, false)) << pid;
    // 900 was evicted: it is tested again, finds its tree on, and is recorded without a write.
    const size_t setsBefore = sets().size();
    uint64_t before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(900), std::nullopt, false));
    EXPECT_GT(mac_->exchanges(), before + 1);
    EXPECT_EQ(sets().size(), setsBefore);
    // Recording 900 again evicted the oldest, 901; 902 is still recorded.
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(902), std::nullopt, false));
    EXPECT_EQ(mac_->exchanges(), before + 1);
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(app(901), std::nullopt, false));
    EXPECT_GT(mac_->exchanges(), before + 1);
}

// Other tests of this process have recorded pids too, so the record may be emptied anywhere in
// the first 128; after 129 new pids it surely was, after the first of them went in.
TEST_F(PrimingTest, NonElectronRecordIsEmptiedAt128) {
    json apps = json::array();
    for (int32_t pid = 1100; pid <= 1228; ++pid)
        apps.push_back({{"pid", pid}, {"bundleId", "com.example.plain"}});
    load(apps);
    ElectronA11yPrimer& primer = ElectronA11yPrimer::shared();
    auto asElectron = [&](int32_t pid) {
        RunningApplication a = app(pid);
        a.bundleIdentifier = "com.electron.reborn";
        return a;
    };
    for (int32_t pid = 1100; pid < 1228; ++pid)
        ASSERT_FALSE(primer.primeIfNeeded(app(pid), std::nullopt, false));
    // Recorded as not Electron, so an Electron application under that pid is not tested.
    RunningApplication newest = asElectron(1227);
    uint64_t before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(newest, std::nullopt, false));
    EXPECT_EQ(mac_->exchanges(), before);

    ASSERT_FALSE(primer.primeIfNeeded(app(1228), std::nullopt, false));
    RunningApplication last = asElectron(1228);
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(last, std::nullopt, false));
    EXPECT_EQ(mac_->exchanges(), before);
    RunningApplication first = asElectron(1100);
    before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(first, std::nullopt, false)) << "its switch is refused";
    EXPECT_GT(mac_->exchanges(), before) << "forgotten, so tested again";
}

TEST_F(PrimingTest, AsyncPrimeAnswersAtOnceAndPrimesLater) {
    load(json::array({electron(1301)}));
    ElectronA11yPrimer& primer = ElectronA11yPrimer::shared();
    EXPECT_TRUE(primer.primeIfNeeded(app(1301), AXElement::application(1301), true));
    EXPECT_FALSE(primer.primeIfNeeded(app(1301), std::nullopt, true)) << "recorded at once";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The prime reads the attribute back after setting it: the world must outlive that read.
    while (primer.pendingAsync() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(primer.pendingAsync(), 0);
    EXPECT_EQ(sets(), (std::vector<std::string>{"1301:AXManualAccessibility"}));
}

}  // namespace
}  // namespace trel::dump
