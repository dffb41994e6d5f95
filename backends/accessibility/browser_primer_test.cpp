// The browser primer against the in-process simulated Mac: which applications are Gecko browsers,
// switching their web trees on once, the background job with its in-flight mark, the read-back
// rule and the bounds of both records.
#include "backends/accessibility/browser_primer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ax/messaging_timeout.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"

namespace trel::backends {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::RunningApplication;
using platform::testing::InProcessMac;

struct GeckoCase {
    std::string name;
    std::optional<std::string> bundle;
    bool gecko;
};
class GeckoTable : public ::testing::TestWithParam<GeckoCase> {};
TEST_P(GeckoTable, JudgedByTheBundleIdentifier) {
    RunningApplication app;
    app.bundleIdentifier = GetParam().bundle;
    app.localizedName = "Firefox";  // the name never counts
    EXPECT_EQ(BrowserA11yPrimer::isGeckoBrowser(app), GetParam().gecko);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, GeckoTable,
    ::testing::Values(GeckoCase{"nightly", "org.mozilla.nightly", true},
                      GeckoCase{"firefox upper case", "ORG.MOZILLA.FIREFOX", true},
                      GeckoCase{"firefox inside", "com.example.FireFoxLite", true},
                      GeckoCase{"mozilla inside", "net.MozillaBuilds.x", true},
                      GeckoCase{"chrome", "com.google.Chrome", false},
                      GeckoCase{"safari", "com.apple.Safari", false},
                      GeckoCase{"no bundle identifier", std::nullopt, false}),
    tests::support::CaseName{});

json browser(int pid, const std::string& bundle, json extra = json::object()) {
    json app = {{"pid", pid},
                {"bundleId", bundle},
                {"name", "Browser"},
                {"attrs", {{"AXEnhancedUserInterface", false}}},
                {"settable", json::array({"AXEnhancedUserInterface"})}};
    app.update(extra);
    return app;
}

class BrowserPrimerTest : public ::testing::Test {
  protected:
    void load(json apps) {
        mac_.reset();
        json w = {{"permissions", {{"accessibility", true}}}, {"apps", std::move(apps)}};
        auto m = InProcessMac::fromJSON(w.dump());
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
    }
    RunningApplication app(int32_t pid) {
        auto a = platform::workspace().application(pid);
        EXPECT_TRUE(a) << pid;
        return a.value_or(RunningApplication{});
    }
    int switchSets() {
        int n = 0;
        for (const json& e : mac_->journal())
            if (e["kind"] == "set" && e["attribute"] == "AXEnhancedUserInterface") ++n;
        return n;
    }
    void awaitJobs(const BrowserA11yPrimer& primer) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (primer.pendingAsync() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(primer.pendingAsync(), 0);
    }
    std::unique_ptr<InProcessMac> mac_;
};

struct InlineCase {
    std::string name;
    json app;
    bool primed;    // the answer: this call turned the switch on
    bool recorded;  // afterwards in the primed record
};
class InlinePrime : public BrowserPrimerTest, public ::testing::WithParamInterface<InlineCase> {};
TEST_P(InlinePrime, TurnsTheSwitchOnOnce) {
    load(json::array({GetParam().app}));
    BrowserA11yPrimer primer;
    const RunningApplication firefox = app(900);
    EXPECT_EQ(primer.primeIfNeeded(firefox, std::nullopt, false), GetParam().primed);
    EXPECT_EQ(primer.isPrimed(900), GetParam().recorded);
    EXPECT_FALSE(primer.isInFlight(900));
    const uint64_t before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(firefox, std::nullopt, false));
    if (GetParam().recorded)
        EXPECT_EQ(mac_->exchanges(), before) << "a primed pid is not asked again";
    else
        EXPECT_GT(mac_->exchanges(), before) << "a failed prime is tried again";
}
INSTANTIATE_TEST_SUITE_P(
    Rows, InlinePrime,
    ::testing::Values(
        InlineCase{"switched on", browser(900, "org.mozilla.firefox"), true, true},
        InlineCase{
            "already on",
            browser(900, "org.mozilla.firefox", {{"attrs", {{"AXEnhancedUserInterface", true}}}}),
            false, true},
        // The set is refused but the switch reads true afterwards: that counts.
        InlineCase{
            "refused but reads true",
            browser(900, "org.mozilla.firefox",
                    {{"attrs", {{"AXEnhancedUserInterface", true}}},
                     {"settable", json::array()},
                     {"fail", {{"AXEnhancedUserInterface", {{"code", -25204}, {"times", 1}}}}}}),
            true, true},
        InlineCase{"refused and reads false",
                   browser(900, "org.mozilla.firefox", {{"settable", json::array()}}), false,
                   false},
        InlineCase{"set accepted though it reads false",
                   browser(900, "org.mozilla.firefox",
                           {{"onSet",
                             {{"AXEnhancedUserInterface",
                               json::array({{{"set", {{"AXEnhancedUserInterface", false}}}}})}}}}),
                   true, true}),
    tests::support::CaseName{});

TEST_F(BrowserPrimerTest, OtherBrowsersAreNotTargetsButPrimeNowSwitchesThem) {
    load(json::array({browser(901, "com.google.Chrome"), browser(902, "com.apple.Safari"),
                      browser(903, "org.mozilla.firefox")}));
    BrowserA11yPrimer primer;
    for (int32_t pid : {901, 902}) {
        EXPECT_FALSE(primer.primeIfNeeded(app(pid), std::nullopt, false));
        EXPECT_FALSE(primer.primeIfNeeded(app(pid), std::nullopt, true));
        EXPECT_TRUE(primer.isNonTarget(pid));
        EXPECT_FALSE(primer.isInFlight(pid));
    }
    EXPECT_EQ(switchSets(), 0);
    EXPECT_TRUE(primer.primeNow(app(901), AXElement::application(901)));
    EXPECT_FALSE(primer.isPrimed(901)) << "only Gecko browsers are recorded";
    EXPECT_FALSE(primer.primeNow(app(902), AXElement::application(902))) << "Safari has no switch";
    EXPECT_EQ(switchSets(), 1);
    EXPECT_TRUE(primer.primeNow(app(903), AXElement::application(903)));
    EXPECT_TRUE(primer.isPrimed(903));
    EXPECT_FALSE(primer.primeNow(app(903), AXElement::application(903))) << "already on";
}

TEST_F(BrowserPrimerTest, TwoBackgroundCallsQueueOneJob) {
    // Slow enough that the job is still running when the second call comes.
    load(json::array({browser(910, "org.mozilla.firefox", {{"latencyMs", 100}})}));
    BrowserA11yPrimer primer;
    EXPECT_TRUE(primer.primeIfNeeded(app(910), AXElement::application(910), true));
    EXPECT_FALSE(primer.primeIfNeeded(app(910), std::nullopt, true));
    awaitJobs(primer);
    EXPECT_TRUE(primer.isPrimed(910));
    EXPECT_FALSE(primer.isInFlight(910));
    EXPECT_EQ(switchSets(), 1);
}

TEST_F(BrowserPrimerTest, AFailedBackgroundJobLeavesThePidToBeTriedAgain) {
    load(json::array({browser(911, "org.mozilla.firefox", {{"settable", json::array()}})}));
    BrowserA11yPrimer primer;
    EXPECT_TRUE(primer.primeIfNeeded(app(911), std::nullopt, true));
    awaitJobs(primer);
    EXPECT_FALSE(primer.isPrimed(911));
    EXPECT_FALSE(primer.isInFlight(911));
    EXPECT_TRUE(primer.primeIfNeeded(app(911), std::nullopt, true));
    awaitJobs(primer);
}

TEST_F(BrowserPrimerTest, TheBackgroundJobKeepsItsTimeOutToItself) {
    load(json::array({browser(912, "org.mozilla.firefox")}));
    BrowserA11yPrimer primer;
    const AXElement element = AXElement::application(912);
    EXPECT_TRUE(primer.primeIfNeeded(app(912), element, true));
    awaitJobs(primer);
    EXPECT_TRUE(primer.isPrimed(912));
    EXPECT_EQ(ax::messagingTimeoutSet(element), 0.0f) << "restored when the job ended";
}

TEST_F(BrowserPrimerTest, ThePrimedRecordKeepsTheNewest128) {
    load(json::array({browser(920, "org.mozilla.firefox")}));
    BrowserA11yPrimer primer;
    EXPECT_TRUE(primer.primeIfNeeded(app(920), std::nullopt, false));
    for (int32_t pid = 1000; pid < 1127; ++pid) primer.markPrimed(pid);
    EXPECT_TRUE(primer.isPrimed(920)) << "128 recorded";
    primer.markPrimed(1127);
    EXPECT_FALSE(primer.isPrimed(920)) << "the 129th pushed the first out";
    EXPECT_TRUE(primer.isPrimed(1000));
    const RunningApplication firefox = app(920);
    const uint64_t before = mac_->exchanges();
    EXPECT_FALSE(primer.primeIfNeeded(firefox, std::nullopt, false)) << "its switch is on";
    EXPECT_GT(mac_->exchanges(), before) << "examined again";
    EXPECT_TRUE(primer.isPrimed(920));
}

TEST_F(BrowserPrimerTest, TheNonTargetRecordEmptiesAt128) {
    BrowserA11yPrimer primer;
    RunningApplication other;
    other.bundleIdentifier = "com.example.editor";
    for (int32_t pid = 1; pid <= 128; ++pid) {
        other.pid = pid;
        EXPECT_FALSE(primer.primeIfNeeded(other, std::nullopt, pid % 2 == 0));
    }
    EXPECT_EQ(primer.nonTargetCount(), 128u);
    other.pid = 129;
    EXPECT_FALSE(primer.primeIfNeeded(other, std::nullopt, false));
    EXPECT_EQ(primer.nonTargetCount(), 1u);
    EXPECT_TRUE(primer.isNonTarget(129));
    EXPECT_FALSE(primer.isNonTarget(1));
}

}  // namespace
}  // namespace trel::backends
