#include "sim/world/screen/screen_content.h"

#include <gtest/gtest.h>

#include "platform/sim/codec.h"
#include "sim/world/world.h"

namespace trel::sim {
namespace {

using nlohmann::json;

// The smallest PNG header: signature, IHDR length and type, 3 x 2 pixels.
std::string pngHeader(uint32_t w, uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    return b + std::string(5, '\0');
}

// An application whose window 8 has `image` (unless null) and a button with `hover` (unless
// null) holding a label.
json world(const json& image, const json& hover) {
    json button = {
        {"id", "button"},
        {"role", "AXButton"},
        {"frame", {10, 10, 50, 20}},
        {"children", {{{"id", "label"}, {"role", "AXStaticText"}, {"frame", {12, 12, 20, 10}}}}}};
    if (!hover.is_null()) button["hover"] = hover;
    json win = {{"id", "win"},
                {"role", "AXWindow"},
                {"frame", {0, 0, 400, 300}},
                {"windowNumber", 8},
                {"children", {button}}};
    if (!image.is_null()) win["image"] = image;
    return {{"apps", {{{"id", "app"}, {"pid", 10}, {"front", true}, {"children", {win}}}}},
            {"permissions", {{"screen", true}}}};
}

json tipHover() {
    json tip = {{"id", "tip"},
                {"role", "AXWindow"},
                {"frame", {100, 140, 60, 20}},
                {"windowNumber", 9},
                {"image", {{"png", platform::sim::base64Encode(pngHeader(3, 2))}}}};
    return {{"afterMs", 200},
            {"show", {{{"add", tip}, {"to", "app"}}}},
            {"hide", {{{"remove", "tip"}}}}};
}

World loaded(const json& j) {
    auto w = World::load(j);
    EXPECT_TRUE(w.ok()) << w.error().message;
    return std::move(w).value();
}

void movePointer(World& w, double x, double y) {
    w.userInput().pointer = {x, y};
    w.pointerMoved();
}

TEST(ScreenContent, PngSizeComesFromTheHeader) {
    EXPECT_EQ(pngSize(pngHeader(220, 40)), std::make_pair(220u, 40u));
    EXPECT_EQ(pngSize("GIF89a and more bytes than a header"), std::nullopt);
    EXPECT_EQ(pngSize(pngHeader(0, 40)), std::nullopt);
}

TEST(ScreenContent, BadImagesAndHoverRulesNameTheirPlace) {
    auto bad = World::load(world({{"png", "bm90IGEgcG5n"}}, nullptr));
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find("image"), std::string::npos) << bad.error().message;
    bad = World::load(world({{"file", "/nonexistent/x.png"}}, nullptr));
    EXPECT_FALSE(bad.ok());
    bad = World::load(world(
        {{"png", platform::sim::base64Encode(pngHeader(1, 1))}, {"reads", {{{"confidence", 1}}}}},
        nullptr));
    EXPECT_FALSE(bad.ok());
    bad = World::load(
        world({{"png", platform::sim::base64Encode(pngHeader(1, 1))}}, {{"afterMs", -1}}));
    EXPECT_FALSE(bad.ok());
}

TEST(ScreenContent, TooltipWindowComesAndGoesWithThePointer) {
    World w = loaded(world(nullptr, tipHover()));
    auto tipShown = [&w] {
        auto tip = w.elementNamed("tip");
        return tip && w.node(*tip) != nullptr;
    };
    w.advanceTo(1.0);
    movePointer(w, 15, 15);  // over the label: the button's rule holds for its descendants
    w.advanceTo(1.19);
    EXPECT_FALSE(tipShown());
    EXPECT_FALSE(w.windowImage(9));
    w.advanceTo(1.2);
    ASSERT_TRUE(tipShown());
    auto image = w.windowImage(9);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth, 3u);
    EXPECT_EQ(image->pixelHeight, 2u);
    // Moving inside the element changes nothing; leaving hides.
    movePointer(w, 30, 20);
    EXPECT_TRUE(tipShown());
    movePointer(w, 300, 200);
    EXPECT_FALSE(tipShown());
    // Coming back starts the rest again.
    movePointer(w, 20, 20);
    w.advanceTo(1.3);
    EXPECT_FALSE(tipShown());
    w.advanceTo(1.5);
    EXPECT_TRUE(tipShown());
}

TEST(ScreenContent, ImagesNeedScreenRecordingAndAVisibleWindow) {
    json reads = {{{"text", "Hi"}, {"confidence", 0.7}, {"box", {0, 0, 1, 1}}}};
    World w = loaded(
        world({{"png", platform::sim::base64Encode(pngHeader(5, 5))}, {"reads", reads}}, nullptr));
    auto image = w.windowImage(8);
    ASSERT_TRUE(image);
    EXPECT_EQ(w.readsOf(image->png), reads);
    EXPECT_TRUE(w.readsOf("other bytes").is_null());
    EXPECT_FALSE(w.windowImage(9));  // no such window
    ASSERT_TRUE(w.setPermissions({{"screen", false}}).ok());
    EXPECT_FALSE(w.windowImage(8));
}

}  // namespace
}  // namespace trel::sim
