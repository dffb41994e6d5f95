#pragma once
// The small Mac of the local-source tests: a fixed clock in New York (whose clocks change on
// 2026-03-08 and 2026-11-01), calendars and reminder lists, served in-process on a manual clock.
// Each test lays its own stores over it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/in_process_mac.h"
#include "sources/frame/local_source.h"

namespace trel::sources::testing {

using nlohmann::json;

inline json baseCalendars() {
    return json::array({
        {{"id", "cal-home"}, {"title", "Home"}, {"kind", "calendar"}, {"source", "iCloud"}},
        {{"id", "cal-work"}, {"title", "Work"}, {"kind", "calendar"}, {"source", "Exchange"}},
        {{"id", "cal-holidays"}, {"title", "Holidays"}, {"kind", "calendar"}, {"writable", false}},
        {{"id", "list-inbox"}, {"title", "Inbox"}, {"kind", "reminders"}, {"source", "iCloud"}},
        {{"id", "list-groceries"}, {"title", "Groceries"}, {"kind", "reminders"}},
        {{"id", "list-shared"}, {"title", "Shared"}, {"kind", "reminders"}, {"writable", false}},
    });
}

inline json baseWorld() {
    return {{"clock",
             {{"now", "2026-03-07T09:30:00-05:00"},
              {"timeZone", "America/New_York"},
              {"osVersion", "14.5"}}},
            {"eventStore",
             {{"status", {{"events", 3}, {"reminders", 3}}},
              {"calendars", baseCalendars()},
              {"defaultCalendar", "cal-home"},
              {"defaultReminderList", "list-inbox"}}},
            {"contacts", {{"status", 3}}}};
}

class LocalSourceWorld {
  public:
    explicit LocalSourceWorld(const json& world) {
        auto mac = platform::testing::InProcessMac::fromJSON(world.dump(), {&clock});
        EXPECT_TRUE(mac) << (mac ? "" : mac.error().describe());
        if (mac) mac_ = std::move(*mac);
    }
    bool ready() const { return mac_ != nullptr; }

    // The reply to an op with these arguments (null: empty stdin).
    json run(std::string_view op, const json& args = nullptr) {
        return localSourceReply(op, args.is_null() ? std::string() : args.dump());
    }
    std::vector<json> journal() { return mac_->journal(); }
    std::vector<json> journalOf(std::string_view kind) {
        std::vector<json> out;
        for (auto& e : journal())
            if (e.value("kind", "") == kind) out.push_back(e);
        return out;
    }
    platform::testing::InProcessMac& mac() { return *mac_; }

    platform::testing::ManualClock clock;

  private:
    std::unique_ptr<platform::testing::InProcessMac> mac_;
};

// baseWorld with `patch` merged in (objects merge key by key).
inline json worldWith(const json& patch) {
    json w = baseWorld();
    w.merge_patch(patch);
    return w;
}

// The reply of an op that refused, as the ops write it.
inline json fail(const char* word, std::optional<std::string> detail = std::nullopt) {
    json r = {{"ok", false}, {"error", word}};
    if (detail) r["detail"] = *detail;
    return r;
}

}  // namespace trel::sources::testing
