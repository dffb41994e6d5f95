#include "dump/walker/policies.h"

#include <gtest/gtest.h>

namespace trel::dump {
namespace {

using OptRect = std::optional<Rect>;
using OptString = std::optional<std::string>;

Rect r(double x, double y, double w, double h) {
    return rectMake(x, y, w, h);
}

std::string show(const OptRect& o) {
    if (!o) return "none";
    if (isNull(*o)) return "null";
    return std::to_string(o->origin.x) + "," + std::to_string(o->origin.y) + "," +
           std::to_string(o->size.width) + "," + std::to_string(o->size.height);
}

TEST(ViewportClip, Cases) {
    struct Case {
        const char* role;
        OptRect frame, inherited, want;
    } cases[] = {
        {"AXScrollArea", r(0, 0, 100, 0), r(0, 0, 50, 50), r(0, 0, 50, 50)},
        {"AXScrollArea", r(200, 200, 10, 10), r(0, 0, 50, 50), nullRect()},
        {"AXScrollArea", r(10, 10, 100, 100), r(0, 0, 50, 50), r(10, 10, 40, 40)},
        {"AXWindow", r(10, 10, 100, 100), std::nullopt, r(10, 10, 100, 100)},
        {"AXWebArea", std::nullopt, r(0, 0, 5, 5), r(0, 0, 5, 5)},
        {"AXGroup", r(10, 10, 100, 100), r(0, 0, 50, 50), r(0, 0, 50, 50)},
        {"AXGroup", r(10, 10, 100, 100), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(axViewportClip(c.role, c.frame, c.inherited)), show(c.want)) << c.role;
}

TEST(CenterVisible, Cases) {
    struct Case {
        OptRect frame, clip;
        bool want;
    } cases[] = {
        {std::nullopt, std::nullopt, false},           {r(0, 0, 0, 10), std::nullopt, false},
        {r(-5000, -5000, 10, 10), std::nullopt, true},  // no clip: screens are not its business
        {r(0, 0, 10, 10), nullRect(), false},          {r(0, 0, 10, 10), r(0, 0, 6, 6), true},
        {r(0, 0, 10, 10), r(0, 0, 5, 5), false},  // the centre on the far edge is outside
    };
    for (const Case& c : cases)
        EXPECT_EQ(axCenterVisible(c.frame, c.clip), c.want)
            << show(c.frame) << " in " << show(c.clip);
}

TEST(PruneOffscreen, Cases) {
    const Rect viewport = r(0, 0, 800, 600);
    struct Case {
        const char* role;
        OptRect frame;
        OptRect clip;
        bool inWeb;
        bool want;
    } cases[] = {
        {"AXLink", r(0, 1600, 100, 20), viewport, true, true},    // 1000 below the bottom
        {"AXLink", r(0, 900, 100, 20), viewport, true, false},    // 300 below: still walked
        {"AXLink", r(0, 1600, 100, 20), viewport, false, false},  // outside web content
        {"AXWebArea", r(0, 5000, 100, 20), viewport, true, false},
        {"AXLink", std::nullopt, viewport, true, false},
        {"AXLink", r(0, 1600, 100, 20), std::nullopt, true, false},
        {"AXLink", r(0, 1600, 100, 20), nullRect(), true, false},
        {"AXLink", r(0, 1600, 0, 20), viewport, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(axPruneOffscreen(c.role, c.frame, c.clip, c.inWeb), c.want)
            << c.role << " " << show(c.frame);
}

TEST(InteractionFrame, Cases) {
    struct Case {
        const char* role;
        OptRect frame, clip, want;
    } cases[] = {
        {"AXTextArea", r(0, 0, 100, 400), r(0, 200, 100, 100), r(0, 200, 100, 100)},
        {"AXTextArea", r(0, 0, 100, 400), r(0, 399, 100, 100), std::nullopt},  // 1-point sliver
        {"AXTextArea", r(0, 0, 100, 400), r(500, 500, 10, 10), std::nullopt},
        {"AXTextArea", r(0, 0, 100, 400), std::nullopt, r(0, 0, 100, 400)},
        {"AXTextField", r(0, 0, 100, 400), r(0, 399, 100, 100), r(0, 0, 100, 400)},
        {"AXTextArea", std::nullopt, r(0, 0, 1, 1), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(axInteractionFrame(c.role, c.frame, c.clip)), show(c.want)) << c.role;
}

TEST(RowValue, Cases) {
    struct Case {
        const char* role;
        OptString subrole, value;
        const char* label;
        OptString want;
    } cases[] = {
        {"AXSlider", {}, "0.5", "Volume", "0.5"},
        {"AXSlider", {}, "0.500000", "Volume", "0.500"},
        {"AXSlider", {}, "12.000000", "Volume", "12"},
        {"AXSlider", {}, "1e20", "Volume", "1e20"},
        {"AXSlider", {}, "0.333333333", "Volume", "0.333"},
        {"AXSlider", {}, "-2.50000", "Volume", "-2.500"},
        {"AXSlider", {}, "abcdefgh", "Volume", "abcdefgh"},
        {"AXTextField", {}, "12.000000", "Amount", "12.000000"},  // numbers only for numeric roles
        {"AXTextField", {}, "hunter2", "Password", std::nullopt},
        {"AXTextField", {}, "1234", "PIN code", std::nullopt},
        {"AXPopUpButton", {}, "1234", "PIN code", "1234"},
        {"AXTextField", "AXSecureTextField", "hunter2", "Login", std::nullopt},
        {"AXCheckBox", {}, "Bold", "Bold", std::nullopt},
        {"AXTextField", {}, "  a \n b  ", "Note", "a b"},
        {"AXButton", {}, "Value", "OK", std::nullopt},
        {"AXTextField", {}, std::nullopt, "Note", std::nullopt},
        {"AXTextField", {}, "   ", "Note", std::nullopt},
        {"AXTextField", {}, "Caf\xC3\xA9", "Cafe\xCC\x81", std::nullopt},  // canonically equal
    };
    for (const Case& c : cases)
        EXPECT_EQ(axRowValue(c.role, c.subrole, c.value, c.label), c.want)
            << c.role << " " << c.value.value_or("(none)") << " " << c.label;
}

TEST(RowValue, CutsToEightyCharacters) {
    std::string value(100, 'x');
    EXPECT_EQ(axRowValue("AXTextField", {}, value, "Note"), std::string(80, 'x'));
}

TEST(VisibleTextRange, Cases) {
    using platform::AXRange;
    struct Case {
        AXRange in;
        std::optional<AXRange> want;
    } cases[] = {
        {{0, 0}, std::nullopt},
        {{-1, 10}, std::nullopt},
        {{5, 10}, AXRange{5, 10}},
        {{5, 10000}, AXRange{5, 4096}},
        {{std::numeric_limits<int64_t>::max() - 3, 10}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(axVisibleTextRange(c.in), c.want) << c.in.location;
}

TEST(CaptionsNameSecret, LazyCaptionOnlyWhenNeeded) {
    int calls = 0;
    auto lazy = [&calls]() -> OptString {
        ++calls;
        return "Your password";
    };
    EXPECT_TRUE(axCaptionsNameSecret({std::nullopt, "Enter PIN"}, lazy));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(axCaptionsNameSecret({"Name"}, lazy));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(axCaptionsNameSecret({"Spinner", std::nullopt}));
}

}  // namespace
}  // namespace trel::dump
