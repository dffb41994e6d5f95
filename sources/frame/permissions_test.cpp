#include "sources/frame/permissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sources/frame/local_source_test_world.h"

namespace trel::sources {
namespace {

using nlohmann::json;
using platform::EntityType;
using testing::LocalSourceWorld;
using testing::worldWith;

struct StatusRow {
    int64_t status;
    const char* events;
    const char* contacts;
};

class StatusWordTest : public ::testing::TestWithParam<StatusRow> {};

TEST_P(StatusWordTest, WordsOfEachStore) {
    const auto& row = GetParam();
    LocalSourceWorld w(
        worldWith({{"eventStore", {{"status", {{"events", row.status}, {"reminders", 0}}}}},
                   {"contacts", {{"status", row.status}}}}));
    ASSERT_TRUE(w.ready());
    EXPECT_EQ(lsEventStatus(EntityType::Event), row.events);
    EXPECT_EQ(lsEventStatus(EntityType::Reminder), "not-determined");
    EXPECT_EQ(lsContactsStatus(), row.contacts);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StatusWordTest,
    ::testing::Values(StatusRow{0, "not-determined", "not-determined"},
                      StatusRow{1, "restricted", "restricted"}, StatusRow{2, "denied", "denied"},
                      StatusRow{3, "granted", "granted"}, StatusRow{4, "write-only", "granted"},
                      StatusRow{5, "denied", "denied"}, StatusRow{-1, "denied", "denied"}),
    [](const auto& info) { return "status_" + std::to_string(info.param.status + 1); });

json requestWorld(const char* os, const json& rule) {
    return worldWith({{"clock", {{"osVersion", os}}},
                      {"eventStore",
                       {{"status", {{"events", 0}, {"reminders", 0}}},
                        {"requests", {{"events", rule}, {"reminders", rule}}}}}});
}

struct RequestRow {
    const char* name;
    const char* os;
    EntityType type;
    bool full;
};

class RequestCallTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestCallTest, FullAccessFromMacOS14) {
    const auto& row = GetParam();
    LocalSourceWorld w(requestWorld(row.os, {{"status", 3}}));
    ASSERT_TRUE(w.ready());
    lsRequestEvents(row.type);
    auto asked = w.journalOf("store-request");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["full"], row.full);
    EXPECT_EQ(asked[0]["entity"], row.type == EntityType::Event ? "events" : "reminders");
    // The status the answer left.
    EXPECT_EQ(lsEventStatus(row.type), "granted");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestCallTest,
    ::testing::Values(RequestRow{"events_14", "14.0", EntityType::Event, true},
                      RequestRow{"reminders_15", "15.1", EntityType::Reminder, true},
                      RequestRow{"events_13", "13.6", EntityType::Event, false},
                      RequestRow{"reminders_13", "13.6", EntityType::Reminder, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The request waits for the answer as long as it comes within 60 s.
struct WaitRow {
    const char* name;
    double after;
    double waited;
};

class RequestWaitTest : public ::testing::TestWithParam<WaitRow> {};

TEST_P(RequestWaitTest, WaitsForTheAnswerUpTo60Seconds) {
    const auto& row = GetParam();
    LocalSourceWorld w(requestWorld("14.5", {{"after", row.after}, {"status", 2}}));
    ASSERT_TRUE(w.ready());
    const double start = w.clock.now();
    lsRequestEvents(EntityType::Event);
    EXPECT_DOUBLE_EQ(w.clock.now() - start, row.waited);
    EXPECT_EQ(lsEventStatus(EntityType::Event), "denied");
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestWaitTest,
                         ::testing::Values(WaitRow{"at_once", 0, 0}, WaitRow{"after_59s", 59, 59},
                                           WaitRow{"after_60s", 60, 60},
                                           // The user answers late: the wait had ended at 60 s,
                                           // the store's status is what it is then.
                                           WaitRow{"after_61s", 61, 61}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestNeverAnsweredTest, GivesUpAfter60Seconds) {
    LocalSourceWorld w(requestWorld("14.5", {{"never", true}}));
    ASSERT_TRUE(w.ready());
    std::atomic<bool> done{false};
    std::atomic<double> started{0}, ended{0};
    std::thread asker([&] {
        started = w.clock.now();
        lsRequestEvents(EntityType::Event);
        ended = w.clock.now();
        done = true;
    });
    // Time passes only when this thread moves it, and only once the request has reached the
    // store: it goes out on a queue of its own, which a moving clock must not outrun.
    while (!done) {
        if (!w.journalOf("store-request").empty()) w.clock.advance(0.5);
        std::this_thread::yield();
    }
    asker.join();
    EXPECT_GE(ended - started, 60.0);
    EXPECT_EQ(w.journalOf("store-request").size(), 1u);
    EXPECT_EQ(lsEventStatus(EntityType::Event), "not-determined");
}

}  // namespace
}  // namespace trel::sources
