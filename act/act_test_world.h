#pragma once
// Small worlds for the tests of the mutation engine, served in-process. Two applications: an
// editor (pid 300) with the window under test (42) and a second window (44), and another
// application (pid 301) owning window 43. The private functions are present unless a test says
// otherwise.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ax/private_symbols.h"
#include "cli/startup.h"
#include "platform/testing/in_process_mac.h"

namespace trel::act::testing {

inline constexpr int32_t EDITOR_PID = 300;
inline constexpr int32_t OTHER_PID = 301;
inline constexpr uint32_t EDITOR_WINDOW = 42;
inline constexpr uint32_t EDITOR_SECOND_WINDOW = 44;
inline constexpr uint32_t OTHER_WINDOW = 43;

inline nlohmann::json privateSymbols() {
    return {{"default", {"_AXUIElementGetWindow", "GetProcessForPID"}},
            {"images",
             {{"/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight",
               {"SLPSPostEventRecordTo", "SLEventPostToPid"}}}}};
}

// The private functions less the one named.
inline nlohmann::json privateSymbolsWithout(const std::string& name) {
    nlohmann::json symbols = privateSymbols();
    auto drop = [&name](nlohmann::json& names) {
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& n : names)
            if (n != name) kept.push_back(n);
        names = kept;
    };
    drop(symbols["default"]);
    for (auto& names : symbols["images"]) drop(names);
    return symbols;
}
// `{element}` passed as a json is that element itself (a braced single json copies it): a list
// of one.
inline nlohmann::json childList(const nlohmann::json& children) {
    if (children.is_null()) return nlohmann::json::array();
    if (children.is_object()) return nlohmann::json::array({children});
    return children;
}

// The editor's window 42 with `children`, and `windowExtra` merged into the window's object.
inline nlohmann::json editorWorld(const nlohmann::json& children,
                                  const nlohmann::json& windowExtra = nlohmann::json::object()) {
    nlohmann::json window = {{"id", "win"},
                             {"role", "AXWindow"},
                             {"subrole", "AXStandardWindow"},
                             {"frame", {0, 0, 800, 600}},
                             {"windowNumber", EDITOR_WINDOW},
                             {"attrs", {{"AXTitle", "Document"}, {"AXMinimized", false}}},
                             {"children", childList(children)}};
    window.update(windowExtra);
    return {{"symbols", privateSymbols()},
            {"front", OTHER_PID},
            {"apps",
             {{{"pid", EDITOR_PID},
               {"bundleId", "com.example.Editor"},
               {"name", "Editor"},
               {"focusedWindow", "win"},
               {"children",
                {window,
                 {{"id", "win2"},
                  {"role", "AXWindow"},
                  {"frame", {40, 40, 400, 300}},
                  {"windowNumber", EDITOR_SECOND_WINDOW},
                  {"attrs", {{"AXTitle", "Second"}, {"AXMinimized", false}}}}}}},
              {{"pid", OTHER_PID},
               {"bundleId", "com.example.Other"},
               {"name", "Other"},
               {"children",
                {{{"id", "otherWin"},
                  {"role", "AXWindow"},
                  {"frame", {900, 0, 400, 300}},
                  {"windowNumber", OTHER_WINDOW}}}}}}}};
}

// Serves a world in-process and sets the start-up state (private functions) from it.
class WorldTest : public ::testing::Test {
  protected:
    void load(const nlohmann::json& world, platform::testing::InProcessMac::Options options = {}) {
        mac_.reset();
        auto mac = platform::testing::InProcessMac::fromJSON(world.dump(), options);
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(*mac);
        cli::initModuleGlobals({"trel-ax"});
    }
    void TearDown() override {
        mac_.reset();
        // The functions resolved from this world must not outlive it.
        ax::axGetWindowFn = nullptr;
        ax::slEventPostToPidFn = nullptr;
        ax::slpsPostEventRecordToFn = nullptr;
        ax::getProcessForPIDFn = nullptr;
    }
    platform::testing::InProcessMac& mac() { return *mac_; }
    platform::AXElement element(const std::string& name) {
        auto e = mac_->withWorld([&](sim::World& w) { return w.elementNamed(name); });
        EXPECT_TRUE(e) << name;
        return e.value_or(platform::AXElement());
    }
    void set(const std::string& name, const nlohmann::json& attrs) {
        auto r = mac_->control({{"op", "world.set"}, {"element", name}, {"attrs", attrs}});
        ASSERT_EQ(r.value("ok", false), true) << r.dump();
    }

    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

}  // namespace trel::act::testing
