#include "sources/automation/automation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "sources/frame/local_source_test_world.h"
#include "sources/scripts/script_tool_test_support.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using testing::LocalSourceWorld;
using testing::ScriptHome;
using testing::Ticker;

constexpr const char* NOTES = "com.apple.Notes";
constexpr const char* MUSIC = "com.apple.Music";

json app(int pid, const char* bundle, const char* name, bool running, json workspace = nullptr) {
    json a = {{"pid", pid}, {"bundleId", bundle}, {"name", name}, {"running", running}};
    if (!workspace.is_null()) a["workspace"] = workspace;
    return a;
}

json finder() {
    return app(10, "com.apple.finder", "Finder", true);
}

// A world of the user's front application and the given others, with probe rules.
json worldOf(json apps, json automation = json::object()) {
    json all = json::array({finder()});
    for (auto& a : apps) all.push_back(a);
    return {{"apps", all}, {"front", 10}, {"automation", automation}};
}

size_t probes(LocalSourceWorld& w) {
    return w.journalOf("automationProbe").size();
}

// ---- statuses ------------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    json notes;        // the Notes application, or null: not installed
    json rule;         // its probe rule
    json cacheBefore;  // Notes' entry, or null
    std::string word;
    bool probed;
    json cacheAfter;  // Notes' entry afterwards; null: no entry
    bool slowAfter = false;
};

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, WordProbeAndCache) {
    const auto& c = GetParam();
    ScriptHome home;
    json apps = json::array();
    if (!c.notes.is_null()) apps.push_back(c.notes);
    LocalSourceWorld w(worldOf(apps, {{NOTES, c.rule}}));
    ASSERT_TRUE(w.ready());
    if (!c.cacheBefore.is_null()) {
        json entry = c.cacheBefore;
        if (entry.contains("slowAt"))
            entry["slowAt"] = w.clock.wallNow() + entry["slowAt"].get<double>();
        home.writeCache({{NOTES, entry}, {"other.app", {{"status", "granted"}, {"x", 1}}}});
    }
    auto statuses = w3AutomationStatuses({NOTES});
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{NOTES, c.word}}));
    EXPECT_EQ(probes(w) > 0, c.probed);
    json cache = home.cache();
    if (c.cacheBefore.is_null() && c.cacheAfter.is_null()) {
        EXPECT_TRUE(cache.is_null()) << cache.dump();
        return;
    }
    ASSERT_TRUE(cache.is_object());
    if (!c.cacheBefore.is_null()) {
        EXPECT_EQ(cache["other.app"], json({{"status", "granted"}, {"x", 1}}));
    }
    json entry = cache.value(NOTES, json());
    EXPECT_EQ(entry.contains("slowAt"),
              c.slowAfter || (c.cacheBefore.is_object() && c.cacheBefore.contains("slowAt")));
    entry.erase("slowAt");
    EXPECT_EQ(entry, c.cacheAfter);
}

const json RUNNING = app(20, NOTES, "Notes", true);
const json STOPPED = app(20, NOTES, "Notes", false);
const json GRANTED = {{"status", "granted"}};
const json DENIED = {{"status", "denied"}};
const json HANG = {{"probe", 0}, {"probeDelayMs", 5000}};

INSTANTIATE_TEST_SUITE_P(
    Rows, StatusTest,
    ::testing::Values(
        StatusCase{"not_installed", nullptr, json::object(), nullptr, "not_installed", false,
                   nullptr},
        StatusCase{"not_running_nothing_cached",
                   STOPPED,
                   {{"probe", 0}},
                   nullptr,
                   "not-determined",
                   false,
                   nullptr},
        StatusCase{
            "not_running_cached_denied", STOPPED, {{"probe", 0}}, DENIED, "denied", false, DENIED},
        StatusCase{"probe_granted", RUNNING, {{"probe", 0}}, nullptr, "granted", true, GRANTED},
        StatusCase{"probe_consent_removes_granted",
                   RUNNING,
                   {{"probe", -1744}},
                   GRANTED,
                   "not-determined",
                   true,
                   json::object()},
        StatusCase{"probe_refused", RUNNING, {{"probe", -1743}}, nullptr, "denied", true, DENIED},
        StatusCase{
            "probe_descriptor_failure", RUNNING, {{"probe", -1}}, GRANTED, "denied", true, DENIED},
        StatusCase{"probe_other_code", RUNNING, {{"probe", -50}}, nullptr, "denied", true, DENIED},
        StatusCase{"probe_not_running_keeps_cache",
                   RUNNING,
                   {{"probe", -600}},
                   GRANTED,
                   "granted",
                   true,
                   GRANTED},
        StatusCase{"probe_not_running_nothing_cached",
                   RUNNING,
                   {{"probe", -600}},
                   nullptr,
                   "not-determined",
                   true,
                   nullptr},
        StatusCase{"probe_hangs_nothing_cached", RUNNING, HANG, nullptr, "unknown", true,
                   json::object(), true},
        StatusCase{"probe_hangs_cached_denied", RUNNING, HANG, DENIED, "denied", true, DENIED,
                   true},
        StatusCase{"slow_mark_fresh_not_probed",
                   RUNNING,
                   {{"probe", 0}},
                   {{"slowAt", -10.0}},
                   "unknown",
                   false,
                   json::object()},
        StatusCase{"slow_mark_fresh_cached_granted",
                   RUNNING,
                   {{"probe", -1743}},
                   {{"status", "granted"}, {"slowAt", -86399.0}},
                   "granted",
                   false,
                   GRANTED},
        StatusCase{"slow_mark_expired_probed",
                   RUNNING,
                   {{"probe", 0}},
                   {{"slowAt", -86400.0}},
                   "granted",
                   true,
                   GRANTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Statuses, HungProbeMarksSlowAndTheNextCallDoesNotProbe) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array({RUNNING}), {{NOTES, HANG}}));
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(w3AutomationStatus(NOTES), "unknown");
    EXPECT_TRUE(w3IsSlow(NOTES));
    const size_t first = probes(w);
    EXPECT_EQ(w3AutomationStatus(NOTES), "unknown");
    EXPECT_EQ(probes(w), first);
}

// Real time: probes run in parallel and share one deadline.
TEST(Statuses, ProbesShareOneBudget) {
    ScriptHome home;
    auto mac = platform::testing::InProcessMac::fromJSON(
        worldOf(json::array({app(20, NOTES, "Notes", true), app(21, MUSIC, "Music", true),
                             app(22, "com.apple.mail", "Mail", true),
                             app(23, "com.apple.MobileSMS", "Messages", true)}),
                {{NOTES, {{"probe", 0}, {"probeDelayMs", 400}}},
                 {MUSIC, {{"probe", -1743}, {"probeDelayMs", 400}}},
                 {"com.apple.mail", {{"probe", 0}, {"probeDelayMs", 3000}}},
                 {"com.apple.MobileSMS", {{"probe", 0}, {"probeDelayMs", 3000}}}})
            .dump());
    ASSERT_TRUE(mac);
    auto start = std::chrono::steady_clock::now();
    auto statuses = w3AutomationStatuses({NOTES, MUSIC, "com.apple.mail", "com.apple.MobileSMS"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(statuses[NOTES], "granted");
    EXPECT_EQ(statuses[MUSIC], "denied");
    EXPECT_EQ(statuses["com.apple.mail"], "unknown");
    EXPECT_EQ(statuses["com.apple.MobileSMS"], "unknown");
    EXPECT_GE(took, W3_PROBE_BUDGET);
    // Margin for a busy machine: a budget per probe would take 2.3 s, waiting for hung ones 3 s.
    EXPECT_LT(took, W3_PROBE_BUDGET + 1.0);
}

// ---- the cache -----------------------------------------------------------------------------

TEST(Cache, SavingOtherWordsRemovesTheStatusAndKeepsTheRest) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array()));
    ASSERT_TRUE(w.ready());
    home.writeCache(
        {{NOTES, {{"status", "granted"}, {"slowAt", 7.5}, {"mine", "kept"}}}, {"x", {{"y", 1}}}});
    for (const char* word : {"unknown", "not-determined"}) {
        w3CacheSave(NOTES, std::string("granted"), std::nullopt);
        w3CacheSave(NOTES, std::string(word), std::nullopt);
        EXPECT_EQ(home.cache(),
                  json({{NOTES, {{"slowAt", 7.5}, {"mine", "kept"}}}, {"x", {{"y", 1}}}}))
            << word;
    }
    w3CacheSave(NOTES, std::nullopt, false);
    EXPECT_EQ(home.cache()[NOTES], json({{"mine", "kept"}}));
    w3CacheSave(NOTES, std::string("denied"), true);
    EXPECT_EQ(home.cache()[NOTES]["status"], "denied");
    EXPECT_DOUBLE_EQ(home.cache()[NOTES]["slowAt"].get<double>(), w.clock.wallNow());
    struct stat st = {};
    ASSERT_EQ(::stat(home.cachePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(home.dir() + "/Library/Caches/trel-ax")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

struct CacheFileCase {
    const char* name;
    std::string content;
};

class CacheFileTest : public ::testing::TestWithParam<CacheFileCase> {};

TEST_P(CacheFileTest, UnusableFileReadsEmptyAndIsReplaced) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array()));
    ASSERT_TRUE(w.ready());
    std::filesystem::create_directories(home.dir() + "/Library/Caches/trel-ax");
    home.write("Library/Caches/trel-ax/automation.json", GetParam().content);
    EXPECT_TRUE(w3CacheLoad().empty());
    EXPECT_EQ(w3CachedStatus(NOTES), std::nullopt);
    w3CacheSave(NOTES, std::string("granted"), std::nullopt);
    EXPECT_EQ(home.cache(), json({{NOTES, {{"status", "granted"}}}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, CacheFileTest,
                         ::testing::Values(CacheFileCase{"not_json", "{nope"},
                                           CacheFileCase{"array", "[1]"},
                                           CacheFileCase{"not_objects", "{\"a\": 1}"},
                                           CacheFileCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cache, NotARegularFileReadsEmpty) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array()));
    ASSERT_TRUE(w.ready());
    home.write("elsewhere.json", json({{NOTES, {{"status", "granted"}}}}).dump());
    std::filesystem::create_directories(home.dir() + "/Library/Caches/trel-ax");
    std::filesystem::create_symlink(home.file("elsewhere.json"), home.cachePath());
    EXPECT_EQ(w3CachedStatus(NOTES), std::nullopt);
    // The save replaces the link itself; what it pointed at is left alone.
    w3CacheSave(NOTES, std::string("denied"), std::nullopt);
    EXPECT_FALSE(std::filesystem::is_symlink(home.cachePath()));
    EXPECT_EQ(json::parse(*home.read("elsewhere.json")), json({{NOTES, {{"status", "granted"}}}}));
}

// ---- launching -----------------------------------------------------------------------------

TEST(Launch, OpensHiddenWithoutActivatingOrRecents) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array({STOPPED})));
    ASSERT_TRUE(w.ready());
    Ticker ticker(w.clock);
    EXPECT_TRUE(w3Launch(NOTES));
    auto opens = w.journalOf("open");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["activates"], false);
    EXPECT_EQ(opens[0]["hides"], true);
    EXPECT_EQ(opens[0]["addsToRecentItems"], false);
    // It stayed in the background: the user's front application is left alone.
    EXPECT_TRUE(w.journalOf("hide").empty());
    EXPECT_TRUE(w.journalOf("activate").empty());
}

TEST(Launch, OneThatTakesTheFrontIsHiddenAndTheFrontGivenBack) {
    ScriptHome home;
    LocalSourceWorld w(
        worldOf(json::array({app(20, NOTES, "Notes", false, {{"launchTakesFront", true}})})));
    ASSERT_TRUE(w.ready());
    EXPECT_TRUE(w3Launch(NOTES));
    auto hides = w.journalOf("hide");
    ASSERT_EQ(hides.size(), 1u);
    EXPECT_EQ(hides[0]["to"], 20);
    auto activations = w.journalOf("activate");
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0]["to"], 10);
    EXPECT_EQ(activations[0]["options"], 0);
}

TEST(Launch, RunningApplicationIsLeftAsItIs) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array({RUNNING})));
    ASSERT_TRUE(w.ready());
    EXPECT_TRUE(w3Launch(NOTES));
    EXPECT_TRUE(w.journalOf("open").empty());
}

TEST(Launch, NeverAppearingFailsAtTheTimeOut) {
    ScriptHome home;
    LocalSourceWorld w(
        worldOf(json::array({app(20, NOTES, "Notes", false, {{"launchNeverAppears", true}})})));
    ASSERT_TRUE(w.ready());
    Ticker ticker(w.clock);
    const double start = w.clock.now();
    EXPECT_FALSE(w3Launch(NOTES));
    EXPECT_GE(w.clock.now() - start, W3_LAUNCH_TIMEOUT);
    EXPECT_FALSE(w3Launch("com.example.none"));
}

// ---- the gate ------------------------------------------------------------------------------

struct GateCase {
    const char* name;
    std::string key;
    json apps;
    json automation;
    json cache;  // null: none
    json reply;  // null: the gate lets the op go on
    bool opened;
    bool probed;
};

class GateTest : public ::testing::TestWithParam<GateCase> {};

// A probe is answered on another thread in real time, against a deadline on the test's clock: the
// clock waits a bounded while for the probe to be asked and for its answer to be taken, so a busy
// machine does not turn an answer into a time-out (a hung probe still times out).
class ProbeHold {
  public:
    ProbeHold(LocalSourceWorld& w, bool expected) : w_(w), expected_(expected) {}
    bool operator()() {
        using namespace std::chrono_literals;
        const auto now = std::chrono::steady_clock::now();
        const size_t asked = probes(w_);
        if (asked != seen_) {
            seen_ = asked;
            since_ = now;
        }
        if (asked == 0) return expected_ && now - start_ < 500ms;
        return now - since_ < 150ms;
    }

  private:
    LocalSourceWorld& w_;
    const bool expected_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point since_ = start_;
    size_t seen_ = 0;
};

TEST_P(GateTest, RowsInOrder) {
    const auto& c = GetParam();
    ScriptHome home;
    LocalSourceWorld w(worldOf(c.apps, c.automation));
    ASSERT_TRUE(w.ready());
    if (!c.cache.is_null()) {
        json cache = c.cache;
        for (auto& [bundle, entry] : cache.items())
            if (entry.contains("slowAt")) entry["slowAt"] = w.clock.wallNow() - 60;
        home.writeCache(cache);
    }
    Ticker ticker(w.clock, ProbeHold(w, c.probed));
    auto refused = w3Gate(c.key);
    if (c.reply.is_null()) {
        EXPECT_FALSE(refused) << refused->dump();
    } else {
        EXPECT_EQ(refused.value_or(json()), c.reply);
    }
    EXPECT_EQ(!w.journalOf("open").empty(), c.opened);
    EXPECT_EQ(probes(w) > 0, c.probed);
}

json refusal(const char* word, const char* detail) {
    return {{"ok", false}, {"error", word}, {"detail", detail}};
}

const json MUSIC_STOPPED = json::array({app(30, MUSIC, "Music", false)});
const json MUSIC_RUNNING = json::array({app(30, MUSIC, "Music", true)});

INSTANTIATE_TEST_SUITE_P(
    Rows, GateTest,
    ::testing::Values(
        GateCase{"unknown_source", "calendar", json::array(), json::object(), nullptr,
                 refusal("bad_input", "unknown source"), false, false},
        GateCase{"not_installed", "spotify", json::array(), json::object(), nullptr,
                 refusal("failed", "not_installed"), false, false},
        GateCase{"cached_denied_not_running",
                 "music",
                 MUSIC_STOPPED,
                 {{MUSIC, {{"probe", 0}}}},
                 {{MUSIC, {{"status", "denied"}}}},
                 refusal("access_off", "music"),
                 false,
                 false},
        GateCase{"cached_denied_running_probed_again",
                 "music",
                 MUSIC_RUNNING,
                 {{MUSIC, {{"probe", 0}}}},
                 {{MUSIC, {{"status", "denied"}}}},
                 nullptr,
                 false,
                 true},
        GateCase{"did_not_start", "notes",
                 json::array({app(20, NOTES, "Notes", false, {{"launchNeverAppears", true}})}),
                 json::object(), nullptr, refusal("failed", "Notes did not start"), true, false},
        GateCase{"launched_and_granted",
                 "notes",
                 json::array({STOPPED}),
                 {{NOTES, {{"probe", 0}}}},
                 nullptr,
                 nullptr,
                 true,
                 true},
        GateCase{"slow_unconfirmed_without_probe",
                 "notes",
                 json::array({RUNNING}),
                 {{NOTES, {{"probe", 0}}}},
                 {{NOTES, {{"slowAt", 0}}}},
                 refusal("access_off", "notes_unconfirmed"),
                 false,
                 false},
        GateCase{"hung_probe_unconfirmed",
                 "mail",
                 json::array({app(40, "com.apple.mail", "Mail", true)}),
                 {{"com.apple.mail", HANG}},
                 nullptr,
                 refusal("access_off", "mail_unconfirmed"),
                 false,
                 true},
        GateCase{"never_asked",
                 "notes",
                 json::array({RUNNING}),
                 {{NOTES, {{"probe", -1744}}}},
                 nullptr,
                 refusal("access_off", "notes"),
                 false,
                 true},
        GateCase{"refused",
                 "notes",
                 json::array({RUNNING}),
                 {{NOTES, {{"probe", -1743}}}},
                 nullptr,
                 refusal("access_off", "notes"),
                 false,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the consent request -------------------------------------------------------------------

struct ConsentCase {
    const char* name;
    json rule;
    json cache;
    std::string tool;  // the consent script's run
    bool asked;
    json cacheAfter;  // Notes' entry without slowAt
};

class ConsentTest : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(ConsentTest, AsksOnlyWhenNeededAndStoresTheAnswer) {
    const auto& c = GetParam();
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array({RUNNING}), {{NOTES, c.rule}}));
    ASSERT_TRUE(w.ready());
    if (!c.cache.is_null()) {
        json entry = c.cache;
        if (entry.contains("slowAt")) entry["slowAt"] = w.clock.wallNow() - 60;
        home.writeCache({{NOTES, entry}});
    }
    home.tool("cat > \"$HOME/consent.txt\"; " + c.tool);
    w3RequestAutomation("notes");
    auto script = home.read("consent.txt");
    EXPECT_EQ(script.has_value(), c.asked);
    if (script) {
        EXPECT_EQ(*script, "tell application id \"com.apple.Notes\" to get name");
    }
    json entry = home.cache().value(NOTES, json::object());
    entry.erase("slowAt");
    EXPECT_EQ(entry, c.cacheAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConsentTest,
    ::testing::Values(
        ConsentCase{"granted_not_asked", {{"probe", 0}}, nullptr, "echo Notes", false, GRANTED},
        ConsentCase{
            "refused_probe_not_asked", {{"probe", -1743}}, nullptr, "echo Notes", false, DENIED},
        ConsentCase{
            "never_asked_then_granted", {{"probe", -1744}}, nullptr, "echo Notes", true, GRANTED},
        ConsentCase{"refused_at_the_prompt",
                    {{"probe", -1744}},
                    nullptr,
                    "echo 'execution error: Not authorized to send Apple events to Notes. "
                    "(-1743)' >&2; exit 1",
                    true,
                    DENIED},
        // Words are no refusal without the platform's number.
        ConsentCase{"not_authorized_words",
                    {{"probe", -1744}},
                    nullptr,
                    "echo 'NOT AUTHORIZED' >&2; exit 1",
                    true,
                    json::object()},
        ConsentCase{"refusal_number_not_last",
                    {{"probe", -1744}},
                    nullptr,
                    "echo 'execution error: not authorized (-1743) (-1712)' >&2; exit 1",
                    true,
                    json::object()},
        ConsentCase{"other_failure_stores_nothing",
                    {{"probe", -1744}},
                    nullptr,
                    "echo 'execution error: AppleEvent timed out. (-1712)' >&2; exit 1",
                    true,
                    json::object()},
        ConsentCase{"slow_with_cached_denied_asked",
                    {{"probe", 0}},
                    {{"status", "denied"}, {"slowAt", 0}},
                    "echo Notes",
                    true,
                    GRANTED},
        ConsentCase{
            "slow_unknown_asked", {{"probe", 0}}, {{"slowAt", 0}}, "echo Notes", true, GRANTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Consent, UnknownOrMissingApplicationDoesNothing) {
    ScriptHome home;
    LocalSourceWorld w(worldOf(json::array()));
    ASSERT_TRUE(w.ready());
    home.tool("cat > \"$HOME/consent.txt\"; echo x");
    w3RequestAutomation("calendar");
    w3RequestAutomation("notes");
    EXPECT_FALSE(home.read("consent.txt"));
    EXPECT_TRUE(home.cache().is_null());
}

}  // namespace
}  // namespace trel::sources
