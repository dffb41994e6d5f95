#include "perception/pixelrows/pass_control.h"

#include <gtest/gtest.h>

#include <thread>

namespace trel::perception {
namespace {

TEST(PixelPassControl, CancelAllCountsOnlyLivePassesAndRunsTheirStops) {
    PixelPassControl c;
    int stopsA = 0, stopsC = 0;
    for (const char* id : {"a", "b", "c"}) c.begin(id);
    c.running("a", [&] { ++stopsA; });
    c.running("c", [&] { ++stopsC; });
    EXPECT_EQ(c.cancel("c"), 1);
    EXPECT_EQ(stopsC, 1);
    EXPECT_EQ(c.cancel(), 2);  // a and b; c was already cancelled
    EXPECT_EQ(stopsA, 1);
    EXPECT_EQ(stopsC, 1);
    EXPECT_TRUE(c.isCancelled("a") && c.isCancelled("b") && c.isCancelled("c"));
}

TEST(PixelPassControl, CancelOfAnUnknownPassDoesNothing) {
    PixelPassControl c;
    EXPECT_EQ(c.cancel("never"), 0);
    EXPECT_FALSE(c.isCancelled("never"));
    EXPECT_EQ(c.liveCount(), 0);
}

TEST(PixelPassControl, AStopRegisteredAfterTheCancelRunsAtOnceOnTheCaller) {
    PixelPassControl c;
    c.begin("p");
    EXPECT_EQ(c.cancel("p"), 1);
    std::thread::id ranOn;
    c.running("p", [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(PixelPassControl, RemovingTheStopLeavesTheCancelCountedButRunsNothing) {
    PixelPassControl c;
    int stops = 0;
    c.begin("p");
    c.running("p", [&] { ++stops; });
    c.running("p", nullptr);
    EXPECT_EQ(c.cancel("p"), 1);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(c.isCancelled("p"));
}

TEST(PixelPassControl, EndTellsWhetherThePassWasCancelled) {
    PixelPassControl c;
    c.begin("x");
    c.begin("y");
    EXPECT_EQ(c.liveCount(), 2);
    c.cancel("x");
    EXPECT_EQ(c.liveCount(), 2);  // cancelled passes stay live until they end
    EXPECT_TRUE(c.end("x"));
    EXPECT_FALSE(c.isCancelled("x"));
    EXPECT_EQ(c.liveCount(), 1);
    EXPECT_FALSE(c.end("y"));
    EXPECT_FALSE(c.end("never"));
    EXPECT_EQ(c.liveCount(), 0);
}

TEST(PixelPassControl, BeginMakesACancelledPassLiveAgain) {
    PixelPassControl c;
    c.begin("p");
    c.cancel("p");
    c.begin("p");
    EXPECT_FALSE(c.isCancelled("p"));
    EXPECT_EQ(c.cancel("p"), 1);
}

TEST(PixelPassControl, AStopActionMayUseTheControl) {
    auto c = std::make_shared<PixelPassControl>();
    c->begin("p");
    bool sawCancelled = false;
    c->running("p", [&] { sawCancelled = c->isCancelled("p"); });
    EXPECT_EQ(c->cancel(), 1);
    EXPECT_TRUE(sawCancelled);
    PixelPassHandle h{"p", c};
    EXPECT_TRUE(h.cancelled());
}

}  // namespace
}  // namespace trel::perception
