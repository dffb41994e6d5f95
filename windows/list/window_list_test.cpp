#include "windows/list/window_list.h"

#include <gtest/gtest.h>

#include "tests/support/case_names.h"
#include "windows/displays/displays.h"
#include "windows/queries/sysmodal.h"
#include "windows/window_limits.h"

namespace trel::windows {
namespace {

using platform::AXRect;

TEST(WindowsAxProbeRequested, OnlyTheExactFlagTurnsItOff) {
    EXPECT_TRUE(windowsAxProbeRequested({}));
    EXPECT_TRUE(windowsAxProbeRequested({"--no-ax-probe=1", "--no-ax-probes"}));
    EXPECT_FALSE(windowsAxProbeRequested({"--x", "--no-ax-probe"}));
}

TEST(WindowsMayProbeMinimized, NeedsAllThree) {
    for (int bits = 0; bits < 8; ++bits) {
        EXPECT_EQ(windowsMayProbeMinimized(bits & 1, bits & 2, bits & 4), bits == 7) << bits;
    }
}

struct KeptCase {
    const char* name;
    std::optional<int64_t> layer;
    bool onScreen;
    std::optional<double> alpha;
    const char* title;
    double w, h;
    bool kept;
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowRowKeptTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(WindowRowKeptTest, Filters) {
    const KeptCase& c = GetParam();
    EXPECT_EQ(
        windowRowKept(c.layer, c.onScreen, c.alpha, c.title, c.w, c.h, windows::WINDOW_MIN_SIDE),
        c.kept)
        << c.name;
}

const KeptCase KEPT_CASES[] = {
    {"normal", 0, true, 1.0, "Doc", 800, 600, true},
    {"no layer", std::nullopt, true, 1.0, "Doc", 800, 600, false},
    {"menu layer", 101, true, 1.0, "Doc", 800, 600, false},
    {"on screen without alpha", 0, true, std::nullopt, "", 800, 600, true},
    {"alpha 0.01", 0, true, 0.01, "Doc", 800, 600, false},
    {"alpha 0.02", 0, true, 0.02, "Doc", 800, 600, true},
    {"off screen transparent titled", 0, false, 0.0, "Doc", 800, 600, true},
    {"off screen blank title", 0, false, 1.0, "  \n ", 800, 600, false},
    {"off screen empty title", 0, false, 1.0, "", 800, 600, false},
    {"on screen empty title", 0, true, 1.0, "", 800, 600, true},
    {"59.9 wide", 0, true, 1.0, "Doc", 59.9, 400, false},
    {"59.9 high", 0, true, 1.0, "Doc", 400, 59.9, false},
    {"60 x 60", 0, true, 1.0, "Doc", 60, 60, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowRowKeptTest, ::testing::ValuesIn(KEPT_CASES),
                         tests::support::CaseName());

struct OrderCase {
    const char* name;
    std::vector<int64_t> all, onScreen;
    std::vector<size_t> expected;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontToBackTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FrontToBackTest, Orders) {
    EXPECT_EQ(windowsFrontToBack(GetParam().all, GetParam().onScreen), GetParam().expected)
        << GetParam().name;
}

const OrderCase ORDER_CASES[] = {
    {"same order", {1, 2, 3}, {1, 2, 3}, {0, 1, 2}},
    {"on-screen order wins", {1, 2, 3}, {3, 1}, {2, 0, 1}},
    {"off-screen keep their order after", {5, 6, 7, 8}, {8}, {3, 0, 1, 2}},
    {"on-screen list only orders", {1, 2}, {9, 2, 1}, {1, 0}},
    {"first position ranks a duplicate", {1, 2, 3}, {2, 3, 2, 1}, {1, 2, 0}},
    {"same number twice in all keeps all's order", {4, 7, 4}, {4, 7}, {0, 2, 1}},
    {"on-screen list unreadable", {3, 1, 2}, {}, {0, 1, 2}},
    {"nothing", {}, {1}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FrontToBackTest, ::testing::ValuesIn(ORDER_CASES),
                         tests::support::CaseName());

TEST(DisplayIDFor, CentreOnHalfOpenBounds) {
    const std::vector<ActiveDisplay> displays = {
        {1, AXRect{{0, 0}, {1000, 800}}},
        {2, AXRect{{1000, 0}, {1000, 800}}},
        {3, AXRect{{0, 800}, {2000, 400}}},
    };
    struct Case {
        AXRect rect;
        uint32_t expected;
    };
    // No display service here: "the main display" is 0.
    const Case cases[] = {
        {AXRect{{100, 100}, {200, 200}}, 1},
        {AXRect{{900, 100}, {200, 200}}, 2},  // centre on the right edge of 1
        {AXRect{{100, 700}, {100, 200}}, 3},  // centre on the bottom edge of 1
        {AXRect{{0, 1100}, {100, 200}}, 0},   // centre on the bottom edge of 3: on none
        {AXRect{{-500, -500}, {100, 100}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displayIDFor(c.rect, displays), c.expected)
            << c.rect.origin.x << "," << c.rect.origin.y;
    }
}

TEST(WindowBuried, WholeRectangleInsideEdgesIncluded) {
    const std::vector<AXRect> above = {AXRect{{100, 100}, {400, 300}}};
    EXPECT_TRUE(windowBuried(AXRect{{100, 100}, {400, 300}}, above));
    EXPECT_TRUE(windowBuried(AXRect{{150, 150}, {100, 100}}, above));
    EXPECT_FALSE(windowBuried(AXRect{{150, 150}, {351, 100}}, above));
    EXPECT_FALSE(windowBuried(AXRect{{99, 150}, {100, 100}}, above));
    EXPECT_FALSE(windowBuried(AXRect{{150, 150}, {100, 100}}, {}));
}

}  // namespace
}  // namespace trel::windows
