#include "windows/list/window_list.h"

#include <gtest/gtest.h>

#include "cli/output.h"
#include "platform/services.h"
#include "platform/testing/in_process_mac.h"
#include "platform/windowserver.h"
#include "tests/support/case_names.h"
#include "windows/displays/displays.h"
#include "windows/list/window_rows.h"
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

// What each reader makes of a value of every kind under the key; another kind counts as absent.
struct RowValueCase {
    const char* name;
    platform::AXValue value;
    std::optional<int64_t> integer;
    std::optional<double> number;
    std::optional<std::string> string;
    std::optional<bool> boolean;
};

void PrintTo(const RowValueCase& c, std::ostream* os) {
    *os << c.name;
}

class RowValueTest : public ::testing::TestWithParam<RowValueCase> {};

TEST_P(RowValueTest, Reads) {
    const RowValueCase& c = GetParam();
    const platform::AXDictionary row = {{"key", c.value}};
    EXPECT_EQ(rowInteger(row, "key"), c.integer);
    EXPECT_EQ(exactInteger(c.value), c.integer);
    EXPECT_EQ(rowNumber(row, "key"), c.number);
    EXPECT_EQ(rowString(row, "key"), c.string);
    EXPECT_EQ(rowBool(row, "key"), c.boolean);
    // Under a key the row does not have, every reader finds nothing.
    EXPECT_EQ(rowInteger(row, "other"), std::nullopt);
    EXPECT_EQ(rowNumber(row, "other"), std::nullopt);
    EXPECT_EQ(rowString(row, "other"), std::nullopt);
    EXPECT_EQ(rowBool(row, "other"), std::nullopt);
}

const RowValueCase ROW_VALUE_CASES[] = {
    {"an integer", platform::AXValue::integer(7), 7, 7.0, std::nullopt, true},
    {"zero", platform::AXValue::integer(0), 0, 0.0, std::nullopt, false},
    {"a whole float", platform::AXValue::floating(12.0), 12, 12.0, std::nullopt, true},
    {"a float with a fraction", platform::AXValue::floating(0.5), std::nullopt, 0.5, std::nullopt,
     true},
    {"a negative fraction", platform::AXValue::floating(-1.5), std::nullopt, -1.5, std::nullopt,
     true},
    {"true", platform::AXValue::boolean(true), 1, 1.0, std::nullopt, true},
    {"false", platform::AXValue::boolean(false), 0, 0.0, std::nullopt, false},
    {"a string", platform::AXValue(std::string("12")), std::nullopt, std::nullopt, "12",
     std::nullopt},
    {"no value", platform::AXValue(), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, RowValueTest, ::testing::ValuesIn(ROW_VALUE_CASES),
                         tests::support::CaseName());

// A window server that gives one fixed answer to every window-list call.
class AnsweringWindowServer : public platform::WindowServer {
  public:
    explicit AnsweringWindowServer(std::optional<platform::AXValue> answer)
        : answer_(std::move(answer)) {}
    std::optional<platform::AXValue> copyWindowInfo(uint32_t, uint32_t) override { return answer_; }

  private:
    std::optional<platform::AXValue> answer_;
};

// The list is taken only when it is an array whose every member is a row.
TEST(CopyWindowRows, TakesOnlyAListOfRows) {
    using platform::AXArray;
    using platform::AXValue;
    const platform::AXDictionary five = {{"kCGWindowNumber", AXValue::integer(5)}};
    const platform::AXDictionary six = {{"kCGWindowNumber", AXValue::integer(6)}};
    struct Case {
        const char* name;
        std::optional<AXValue> answer;
        std::optional<std::vector<platform::AXDictionary>> rows;
    };
    const Case cases[] = {
        {"no answer", std::nullopt, std::nullopt},
        {"no list", AXValue(std::string("rows")), std::nullopt},
        {"a member that is no row", AXValue(AXArray{AXValue(five), AXValue::integer(3)}),
         std::nullopt},
        {"an empty list", AXValue(AXArray{}), std::vector<platform::AXDictionary>{}},
        {"rows", AXValue(AXArray{AXValue(five), AXValue(six)}),
         std::vector<platform::AXDictionary>{five, six}},
    };
    for (const Case& c : cases) {
        AnsweringWindowServer server(c.answer);
        platform::Services s = platform::services();
        s.windowServer = &server;
        const platform::Services previous = platform::install(s);
        const auto rows = copyWindowRows(platform::WINDOW_LIST_ALL);
        platform::install(previous);
        ASSERT_EQ(rows.has_value(), c.rows.has_value()) << c.name;
        if (!rows) continue;
        ASSERT_EQ(rows->size(), c.rows->size()) << c.name;
        for (size_t i = 0; i < rows->size(); ++i)
            EXPECT_EQ(rowInteger((*rows)[i], "kCGWindowNumber"),
                      rowInteger((*c.rows)[i], "kCGWindowNumber"))
                << c.name;
    }
}

// Window lists that differ by whether they are asked for on-screen windows only.
class ListsByOption : public platform::WindowServer {
  public:
    ListsByOption(platform::AXArray all, platform::AXArray onScreen)
        : all_(std::move(all)), onScreen_(std::move(onScreen)) {}
    std::optional<platform::AXValue> copyWindowInfo(uint32_t options, uint32_t) override {
        if (options & platform::WINDOW_LIST_ON_SCREEN_ONLY) return platform::AXValue(onScreen_);
        return platform::AXValue(all_);
    }

  private:
    platform::AXArray all_, onScreen_;
};

platform::AXDictionary listRow(std::optional<int64_t> number, const std::string& title) {
    using platform::AXValue;
    platform::AXDictionary row = {
        {std::string(platform::WINDOW_OWNER_PID_KEY), AXValue::integer(900)},
        {std::string(platform::WINDOW_OWNER_NAME_KEY), AXValue(std::string("Tool"))},
        {std::string(platform::WINDOW_NAME_KEY), AXValue(title)},
        {std::string(platform::WINDOW_LAYER_KEY), AXValue::integer(0)},
        {std::string(platform::WINDOW_ALPHA_KEY), AXValue::floating(1.0)},
        {std::string(platform::WINDOW_IS_ONSCREEN_KEY), AXValue::boolean(true)},
        {std::string(platform::WINDOW_BOUNDS_KEY),
         AXValue(platform::AXDictionary{{"X", AXValue::floating(0)},
                                        {"Y", AXValue::floating(0)},
                                        {"Width", AXValue::floating(200)},
                                        {"Height", AXValue::floating(100)}})}};
    if (number) row[std::string(platform::WINDOW_NUMBER_KEY)] = AXValue::integer(*number);
    return row;
}

// A row without a window number ranks as the null window, never as a real one: window 1 keeps its
// place in front of it.
TEST(RunWindows, ARowWithoutANumberTakesNoOtherWindowsPlace) {
    auto mac = platform::testing::InProcessMac::fromJSON(
        R"({"permissions": {"accessibility": true, "screen": true}})");
    ASSERT_TRUE(mac.ok()) << mac.error().describe();
    const platform::AXDictionary unnumbered = listRow(std::nullopt, "Unnumbered");
    const platform::AXDictionary first = listRow(1, "First");
    ListsByOption server({unnumbered, first}, {first, unnumbered});
    platform::Services s = platform::services();
    s.windowServer = &server;
    const platform::Services previous = platform::install(s);
    ::testing::internal::CaptureStdout();
    runWindows(false);
    cli::flushOutput();
    const nlohmann::json out =
        nlohmann::json::parse(::testing::internal::GetCapturedStdout(), nullptr, false);
    platform::install(previous);
    ASSERT_TRUE(out.is_object()) << out;
    ASSERT_EQ(out["windows"].size(), 2u) << out;
    EXPECT_EQ(out["windows"][0]["title"], "First") << out;
    EXPECT_EQ(out["windows"][0]["id"], 1) << out;
    EXPECT_EQ(out["windows"][1]["title"], "Unnumbered") << out;
    EXPECT_EQ(out["windows"][1]["id"], 0) << out;
}

}  // namespace
}  // namespace trel::windows
