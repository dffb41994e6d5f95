// Window facts: an application's numbered windows and the window server's rows.
#include "ax/windows.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/ax/readers_world.h"
#include "tests/ax/world_fixture.h"

namespace trel::ax {
namespace {

using testing::Counters;

TEST(FreshAXWindows, NumberedWindowsInOrder) {
    testing::World world(testing::READERS_WORLD);
    auto windows = freshAXWindows(4100);
    // "untitled" answers 0 and "refusing" fails: both are left out.
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].element, world.element("win"));
    EXPECT_EQ(windows[0].id, 71u);
    EXPECT_EQ(windows[1].element, world.element("third"));
    EXPECT_EQ(windows[1].id, 74u);
    EXPECT_EQ(Counters::now(), (Counters{1, 0, 0})) << "one counted read of AXWindows";
}

TEST(FreshAXWindows, NotRunning) {
    testing::World world(testing::READERS_WORLD);
    EXPECT_TRUE(freshAXWindows(4999).empty());
    EXPECT_EQ(Counters::now(), (Counters{1, 1, 0}));
}

TEST(FreshAXWindows, EmptyWithoutThePrivateFunction) {
    ::setenv("TREL_AX_HIDE_PRIVATE", "1", 1);
    {
        testing::World world(testing::READERS_WORLD);
        EXPECT_TRUE(freshAXWindows(4100).empty());
        EXPECT_EQ(Counters::now(), (Counters{1, 0, 0}));
    }
    ::unsetenv("TREL_AX_HIDE_PRIVATE");
}

TEST(FreshAXWindows, TheApplicationGetsOneSecond) {
    platform::testing::ManualClock clock;
    std::string slow = testing::READERS_WORLD;
    slow.replace(slow.find("\"front\": true"), 13, "\"front\": true, \"latencyMs\": 1500");
    testing::World world(slow, &clock);
    const double start = clock.now();
    EXPECT_TRUE(freshAXWindows(4100).empty());
    EXPECT_NEAR(clock.now() - start, 1.0, 0.01);
    EXPECT_EQ(Counters::now(), (Counters{1, 1, 1}));
}

TEST(WindowServerRow, RowsAndBounds) {
    testing::World world(testing::READERS_WORLD);
    auto row = windowServerRow(71);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->at(std::string(platform::WINDOW_NUMBER_KEY)).integer(), 71);
    EXPECT_EQ(row->at(std::string(platform::WINDOW_OWNER_PID_KEY)).integer(), 4100);
    EXPECT_EQ(windowServerBounds(*row), (platform::AXRect{{0, 0}, {800, 600}}));
    auto other = windowServerRow(74);
    ASSERT_TRUE(other);
    EXPECT_EQ(windowServerBounds(*other), (platform::AXRect{{900, 400}, {100, 100}}));
    EXPECT_EQ(windowServerRow(9999), std::nullopt);
    EXPECT_EQ(windowServerRow(0), std::nullopt);
    EXPECT_EQ(Counters::now(), Counters{}) << "the window server is no accessibility request";
}

TEST(WindowServerRow, BoundsNeedAllFourNumbers) {
    using platform::AXDictionary;
    using platform::AXValue;
    const std::pair<AXDictionary, std::optional<platform::AXRect>> cases[] = {
        {{{"kCGWindowBounds", AXDictionary{{"X", AXValue::integer(1)},
                                           {"Y", AXValue::floating(2)},
                                           {"Width", AXValue::integer(3)},
                                           {"Height", AXValue::integer(4)}}}},
         platform::AXRect{{1, 2}, {3, 4}}},
        {{{"kCGWindowBounds", AXDictionary{{"X", AXValue::integer(1)},
                                           {"Y", AXValue::integer(2)},
                                           {"Width", AXValue::integer(3)}}}},
         std::nullopt},
        {{{"kCGWindowBounds", AXDictionary{{"X", AXValue("1")},
                                           {"Y", AXValue::integer(2)},
                                           {"Width", AXValue::integer(3)},
                                           {"Height", AXValue::integer(4)}}}},
         std::nullopt},
        {{{"kCGWindowBounds", AXValue(platform::AXRect{{1, 2}, {3, 4}})}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [row, bounds] : cases) EXPECT_EQ(windowServerBounds(row), bounds);
}

// The simulated window list behind the rows: order and the option bits.
TEST(WindowServerRow, ListOptions) {
    nlohmann::json w = nlohmann::json::parse(testing::READERS_WORLD);
    w["apps"][0]["children"][3]["attrs"] = {{"AXMinimized", true}};  // "third"
    testing::World world(w.dump());
    auto numbers = [](uint32_t options, uint32_t relative) {
        std::vector<int64_t> out;
        auto list = platform::windowServer().copyWindowInfo(options, relative);
        if (list && list->array()) {
            for (const auto& row : *list->array()) {
                out.push_back(*row.dictionary()->at("kCGWindowNumber").integer());
            }
        }
        return out;
    };
    using V = std::vector<int64_t>;
    EXPECT_EQ(numbers(platform::WINDOW_LIST_ALL, 0), (V{71, 73, 74}));
    EXPECT_EQ(numbers(platform::WINDOW_LIST_ON_SCREEN_ONLY, 0), (V{71, 73}));
    EXPECT_EQ(numbers(platform::WINDOW_LIST_INCLUDING_WINDOW, 73), (V{73}));
    EXPECT_EQ(numbers(platform::WINDOW_LIST_ON_SCREEN_BELOW_WINDOW, 71), (V{73}));
    EXPECT_EQ(numbers(platform::WINDOW_LIST_INCLUDING_WINDOW, 74), (V{74})) << "even off screen";
    EXPECT_EQ(numbers(platform::WINDOW_LIST_ON_SCREEN_ABOVE_WINDOW |
                          platform::WINDOW_LIST_INCLUDING_WINDOW,
                      73),
              (V{71, 73}));
    EXPECT_EQ(numbers(platform::WINDOW_LIST_INCLUDING_WINDOW, 5), V{});
}

TEST(WindowServerRow, NoWindowServerNoRow) {
    // Nothing installed: the window server cannot be asked.
    EXPECT_EQ(windowServerRow(71), std::nullopt);
}

}  // namespace
}  // namespace trel::ax
