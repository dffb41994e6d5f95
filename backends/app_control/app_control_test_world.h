#pragma once
// The small simulated Macs the application-control tests run against, and the fixture that makes
// the service over them with pauses that move a manual clock instead of sleeping.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ax/ax_health.h"
#include "backends/accessibility/browser_primer.h"
#include "backends/accessibility/mac_accessibility_backend.h"
#include "backends/app_control/mac_app_control_backend.h"
#include "cli/startup.h"
#include "dump/priming/priming.h"
#include "platform/testing/in_process_mac.h"
#include "platform/testing/manual_clock.h"
#include "tests/support/case_names.h"

namespace trel::backends::app_control_test {

using daemon::BackendResult;
using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

inline constexpr int32_t PID = 501;

// A standard window with a window number, frame and the usual settable attributes.
inline json window(const std::string& id, int number, json frame, json extra = json::object()) {
    json w = {{"id", id},
              {"role", "AXWindow"},
              {"subrole", "AXStandardWindow"},
              {"frame", std::move(frame)},
              {"windowNumber", number},
              {"attrs", {{"AXTitle", id}, {"AXMinimized", false}, {"AXFullScreen", false}}},
              {"settable", {"AXPosition", "AXSize", "AXMain", "AXFullScreen", "AXMinimized"}},
              {"actions", {"AXRaise"}}};
    for (auto& [k, v] : extra.items()) {
        if (k == "attrs")
            w["attrs"].update(v);
        else
            w[k] = v;
    }
    return w;
}

inline json app(int32_t pid, const std::string& bundle, const std::string& name, json children,
                json extra = json::object()) {
    json a = {
        {"pid", pid}, {"bundleId", bundle}, {"name", name}, {"children", std::move(children)}};
    a.update(extra);
    return a;
}

class AppControlTest : public ::testing::Test {
  protected:
    void TearDown() override {
        awaitPrimers();
        backend_.reset();
        mac_.reset();
    }

    // A world with the private window-number function, one display and `apps`; `world` adds keys.
    void load(json apps, json world = json::object()) { loadWith(std::move(apps), world, &clock_); }
    // The same world on the real clock: what the simulated applications take, they take.
    void loadRealTime(json apps, json world = json::object()) {
        loadWith(std::move(apps), world, nullptr);
    }
    void loadWith(json apps, const json& world, ManualClock* clock) {
        awaitPrimers();
        backend_.reset();
        mac_.reset();
        json w = {{"apps", std::move(apps)},
                  {"symbols", {{"default", {"_AXUIElementGetWindow"}}}},
                  {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 1440, 900}}}})}};
        for (auto& [k, v] : world.items()) {
            if (v.is_null())
                w.erase(k);
            else
                w[k] = v;
        }
        auto m = InProcessMac::fromJSON(w.dump(), InProcessMac::Options{clock});
        ASSERT_TRUE(m.ok()) << m.error().describe();
        mac_ = std::move(*m);
        cli::initModuleGlobals({"trel-ax"});
        ax::axErrorStreak = 0;
        pauses_.clear();
        auto ax = std::make_shared<MacAccessibilityBackend>(nullptr);
        backend_ = std::make_shared<MacAppControlBackend>(ax, [this](int64_t ms) {
            pauses_.push_back(ms);
            clock_.advance(static_cast<double>(ms) / 1000.0);
        });
    }

    // The journal entries of one kind since the world was made.
    std::vector<json> journalOf(const std::string& kind) {
        std::vector<json> out;
        for (auto& e : mac_->journal())
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }
    json attrsOf(const std::string& element) {
        return mac_->control({{"op", "world.element"}, {"element", element}})["attrs"];
    }

    static void awaitPrimers() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((dump::ElectronA11yPrimer::shared().pendingAsync() > 0 ||
                BrowserA11yPrimer::shared().pendingAsync() > 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    static void expectFailure(const BackendResult& r, const std::string& reason,
                              const std::string& message, const json& data) {
        EXPECT_FALSE(r.ok) << r.data;
        EXPECT_EQ(r.reason, reason) << r.data;
        EXPECT_EQ(r.errorMessage, message) << r.data;
        EXPECT_EQ(r.data, data);
    }

    ManualClock clock_;
    std::unique_ptr<InProcessMac> mac_;
    std::shared_ptr<MacAppControlBackend> backend_;
    std::vector<int64_t> pauses_;
};

}  // namespace trel::backends::app_control_test
