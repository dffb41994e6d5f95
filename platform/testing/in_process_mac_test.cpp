#include "platform/testing/in_process_mac.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "platform/services.h"
#include "platform/sim/protocol.h"

namespace trel::platform::testing {
namespace {

using nlohmann::json;

constexpr const char* SKYLIGHT = "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";

constexpr const char* WORLD = R"({
  "permissions": {"accessibility": true, "screen": {"state": false, "request": true, "after": true},
                  "input": false, "microphone": 7},
  "symbols": {
    "default": ["_AXUIElementGetWindow", "GetProcessForPID", "AXUIElementCopyHierarchy",
                "kAXUIElementCopyHierarchyMaxDepthKey", "kAXPlainKey"],
    "images": {"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight":
               ["SLPSPostEventRecordTo", "SLEventPostToPid"]},
    "constants": {"kAXUIElementCopyHierarchyMaxDepthKey": "AXCHMaxDepth"}
  },
  "apps": [
    {"pid": 501, "bundleId": "com.example.editor", "name": "Editor", "front": true,
     "bundlePath": "/Applications/Editor.app", "executablePath": "/Applications/Editor.app/Contents/MacOS/Editor",
     "children": [
       {"id": "win", "role": "AXWindow", "frame": [0, 0, 500, 400], "windowNumber": 81,
        "children": [
          {"id": "save", "role": "AXButton", "frame": [10, 10, 60, 20],
           "actions": {"AXPress": [{"set": {"AXTitle": "Saved"}, "on": "win", "after": 300}]}}]},
       {"id": "zeroWin", "role": "AXWindow", "windowNumber": 0},
       {"id": "badWin", "role": "AXWindow", "windowNumber": 3, "failCalls": {"_AXUIElementGetWindow": -25204}}
     ]},
    {"pid": 502, "bundleId": "com.example.slow", "name": "Slow", "latencyMs": 1000, "policy": "accessory",
     "children": [{"id": "slowWin", "role": "AXWindow", "attrs": {"AXTitle": "Slow"}}]}
  ]
})";

std::unique_ptr<InProcessMac> makeMac(ManualClock* clock = nullptr) {
    InProcessMac::Options options;
    options.clock = clock;
    auto mac = InProcessMac::fromJSON(WORLD, options);
    EXPECT_TRUE(mac.ok()) << (mac.ok() ? "" : mac.error().message);
    return mac.ok() ? std::move(*mac) : nullptr;
}

AXElement named(InProcessMac& mac, const char* name) {
    return mac.withWorld([&](trel::sim::World& w) { return w.elementNamed(name).value(); });
}

template <class Fn>
Fn function(const char* name) {
    return reinterpret_cast<Fn>(const_cast<void*>(platform::symbols().lookupDefault(name)));
}

TEST(InProcessMac, InstallsTheSimulatedMacForItsLifetime) {
    Services before = platform::services();
    {
        auto mac = makeMac();
        ASSERT_TRUE(mac);
        EXPECT_NE(platform::services().ax, before.ax);
        EXPECT_TRUE(platform::ax().isProcessTrusted());
        auto front =
            platform::ax().copyAttributeValue(AXElement::systemWide(), "AXFocusedApplication");
        EXPECT_EQ(front.value, AXValue(AXElement::application(501)));
    }
    EXPECT_EQ(platform::services().ax, before.ax);
    EXPECT_FALSE(InProcessMac::fromJSON(R"({"apps": [{"pid": -1}]})").ok());
}

TEST(InProcessMac, ASlowApplicationSpendsTheCallersTimeNotTheTests) {
    ManualClock clock;
    auto mac = makeMac(&clock);
    ASSERT_TRUE(mac);
    EXPECT_EQ(&platform::clock(), &clock);
    const AXElement slow = named(*mac, "slowWin");
    Accessibility& ax = platform::ax();

    struct Step {
        AXElement setOn;
        float seconds;
        AXError expected;
        double elapsed;
    };
    const Step steps[] = {
        {AXElement::systemWide(), 0, AXError::Success, 1.0},  // the default 6 s covers 1 s
        {AXElement::systemWide(), 0.5f, AXError::CannotComplete, 0.5},
        {slow, 2.0f, AXError::Success, 1.0},  // the element's own time-out comes first
        {slow, 0.25f, AXError::CannotComplete, 0.25},
    };
    for (const auto& s : steps) {
        ASSERT_EQ(ax.setMessagingTimeout(s.setOn, s.seconds), AXError::Success);
        double start = clock.now();
        EXPECT_EQ(ax.copyAttributeValue(slow, "AXTitle").error, s.expected);
        EXPECT_DOUBLE_EQ(clock.now() - start, s.elapsed);
    }
}

TEST(InProcessMac, DelayedEffectsFollowTheManualClock) {
    ManualClock clock;
    auto mac = makeMac(&clock);
    ASSERT_TRUE(mac);
    const AXElement win = named(*mac, "win");
    ASSERT_EQ(platform::ax().performAction(named(*mac, "save"), "AXPress"), AXError::Success);
    EXPECT_EQ(platform::ax().copyAttributeValue(win, "AXTitle").error,
              AXError::AttributeUnsupported);
    clock.advance(0.3);
    EXPECT_EQ(platform::ax().copyAttributeValue(win, "AXTitle").value, AXValue("Saved"));
    auto journal = mac->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["kind"], "perform");
    EXPECT_EQ(journal[0]["pid"], ::getpid());
    EXPECT_EQ(journal[0]["element"], "save");
}

TEST(InProcessMac, SymbolsAreFetchedOnceAndResolveAsTheWorldSays) {
    auto mac = makeMac();
    ASSERT_TRUE(mac);
    Symbols& symbols = platform::symbols();
    uint64_t before = mac->exchanges();
    EXPECT_NE(symbols.lookupDefault("_AXUIElementGetWindow"), nullptr);
    EXPECT_EQ(symbols.lookupDefault("SLPSPostEventRecordTo"), nullptr);  // only in its image
    EXPECT_EQ(symbols.lookupDefault("kAXAbsent"), nullptr);
    auto text = [&](const char* name) {
        return *static_cast<const std::string*>(symbols.lookupDefault(name));
    };
    EXPECT_EQ(text("kAXUIElementCopyHierarchyMaxDepthKey"), "AXCHMaxDepth");
    EXPECT_EQ(text("kAXPlainKey"), "kAXPlainKey");
    EXPECT_EQ(symbols.openImage("/System/Library/Frameworks/Absent.framework/Absent"), nullptr);
    ImageHandle* skylight = symbols.openImage(SKYLIGHT);
    ASSERT_NE(skylight, nullptr);
    EXPECT_EQ(symbols.openImage(SKYLIGHT), skylight);
    EXPECT_NE(symbols.lookupIn(skylight, "SLPSPostEventRecordTo"), nullptr);
    EXPECT_EQ(symbols.lookupIn(skylight, "GetProcessForPID"), nullptr);
    EXPECT_EQ(mac->exchanges() - before, 1u);
}

TEST(InProcessMac, PrivateFunctionsMakeExchanges) {
    auto mac = makeMac();
    ASSERT_TRUE(mac);
    auto getWindow = function<AXGetWindowFn>("_AXUIElementGetWindow");
    ASSERT_NE(getWindow, nullptr);
    uint32_t number = 99;
    EXPECT_EQ(getWindow(named(*mac, "win"), &number), AXError::Success);
    EXPECT_EQ(number, 81u);
    EXPECT_EQ(getWindow(named(*mac, "zeroWin"), &number), AXError::Success);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(getWindow(named(*mac, "badWin"), &number), AXError::CannotComplete);
    EXPECT_EQ(getWindow(named(*mac, "save"), &number), AXError::IllegalArgument);

    auto getPSN = function<GetProcessForPIDFn>("GetProcessForPID");
    ProcessSerialNumber psn;
    EXPECT_EQ(getPSN(501, &psn), 0);
    EXPECT_EQ(getPSN(999, &psn), sim::PROC_NOT_FOUND);

    ImageHandle* skylight = platform::symbols().openImage(SKYLIGHT);
    auto postRecord = reinterpret_cast<SLPSPostEventRecordToFn>(
        const_cast<void*>(platform::symbols().lookupIn(skylight, "SLPSPostEventRecordTo")));
    ASSERT_EQ(getPSN(501, &psn), 0);
    uint8_t record[sim::EVENT_RECORD_BYTES] = {};
    record[0] = 0xab;
    record[sim::EVENT_RECORD_BYTES - 1] = 0x01;
    EXPECT_EQ(postRecord(&psn, record), 0);
    auto entries = mac->journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["kind"], "post-record");
    EXPECT_EQ(entries[0]["to"], 501);
    std::string hex = entries[0]["bytes"];
    EXPECT_EQ(hex.size(), 2 * sim::EVENT_RECORD_BYTES);
    EXPECT_EQ(hex.substr(0, 2), "ab");
    EXPECT_EQ(hex.substr(hex.size() - 2), "01");
}

TEST(InProcessMac, WorkspaceAndPermissions) {
    auto mac = makeMac();
    ASSERT_TRUE(mac);
    auto apps = platform::workspace().runningApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, 501);
    EXPECT_EQ(apps[0].bundleIdentifier, "com.example.editor");
    EXPECT_EQ(apps[0].localizedName, "Editor");
    EXPECT_EQ(apps[0].bundlePath, "/Applications/Editor.app");
    EXPECT_TRUE(apps[0].active);
    EXPECT_EQ(apps[1].activationPolicy, ActivationPolicy::Accessory);
    EXPECT_EQ(platform::workspace().frontmostApplication()->pid, 501);
    EXPECT_EQ(platform::workspace().application(502)->localizedName, "Slow");
    EXPECT_FALSE(platform::workspace().application(7));

    Permissions& p = platform::permissions();
    EXPECT_FALSE(p.preflightScreenCaptureAccess());
    EXPECT_TRUE(p.requestScreenCaptureAccess());
    EXPECT_TRUE(p.preflightScreenCaptureAccess());
    EXPECT_FALSE(p.preflightListenEventAccess());
    EXPECT_EQ(p.audioCaptureAuthorizationStatus(), 7);

    ASSERT_EQ(mac->control({{"op", "world.quit"}, {"pid", 501}})["ok"], true);
    EXPECT_FALSE(platform::workspace().frontmostApplication());
}

TEST(InProcessMac, TheBundledExampleWorldLoads) {
    // Its screenshot is named from the top of the tree, where the demo runs the simulator.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(TREL_SOURCE_DIR);
    auto mac = InProcessMac::fromFile("examples/world.json");
    std::filesystem::current_path(before);
    ASSERT_TRUE(mac.ok()) << mac.error().message;
    EXPECT_EQ(platform::workspace().runningApplications().size(), 6u);
    EXPECT_EQ(platform::workspace().frontmostApplication()->bundleIdentifier, "com.apple.TextEdit");
    auto hit = platform::ax().copyElementAtPosition(AXElement::systemWide(), 120, 200);
    ASSERT_TRUE(hit.ok()) << static_cast<int>(hit.error);
    EXPECT_EQ(platform::ax().copyAttributeValue(hit.value, "AXRole").value, AXValue("AXTextArea"));
    EXPECT_NE(platform::symbols().lookupDefault("_AXUIElementGetWindow"), nullptr);
}

}  // namespace
}  // namespace trel::platform::testing
