#include "sim/world/screen/screen_capture.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <memory>

#include "platform/sim/codec.h"
#include "platform/windowserver.h"
#include "sim/world/simulator.h"
#include "sim/world/world.h"

namespace trel::sim {
namespace {

using nlohmann::json;
using platform::AXRect;

constexpr uint32_t RED = 0xff000000, GREEN = 0x00ff0000, BLUE = 0x0000ff00, WHITE = 0xffffff00;

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

std::string encode(Pix* pix) {
    l_uint8* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pixWriteMem(&data, &size, pix, IFF_PNG), 0);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

// A w x h PNG: its left half `left`, its right half `right`.
std::string png(int w, int h, uint32_t left, uint32_t right) {
    PixPtr pix(pixCreate(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixSetPixel(pix.get(), x, y, x < w / 2 ? left : right);
    return encode(pix.get());
}
std::string png(int w, int h, uint32_t colour) {
    return png(w, h, colour, colour);
}

json image(const std::string& bytes, const json& reads = nullptr) {
    json j = {{"png", platform::sim::base64Encode(bytes)}};
    if (!reads.is_null()) j["reads"] = reads;
    return j;
}

json window(int number, const std::vector<double>& frame, const json& img) {
    json w = {{"id", "w" + std::to_string(number)},
              {"role", "AXWindow"},
              {"frame", frame},
              {"windowNumber", number}};
    if (!img.is_null()) w["image"] = img;
    return w;
}

// One application in front with `windows` (the first in front).
json world(const std::vector<json>& windows, bool screen = true, const json& displays = nullptr) {
    json w = {{"apps", {{{"id", "app"}, {"pid", 10}, {"front", true}, {"children", windows}}}},
              {"permissions", {{"screen", screen}}}};
    if (!displays.is_null()) w["displays"] = displays;
    return w;
}

World loaded(const json& j) {
    auto w = World::load(j);
    EXPECT_TRUE(w.ok()) << w.error().message;
    return std::move(w).value();
}

std::optional<platform::Image> capture(World& w, const AXRect& r) {
    return w.screenImage(r, platform::WINDOW_LIST_ON_SCREEN_ONLY, platform::NULL_WINDOW_ID);
}

PixPtr decoded(const platform::Image& i) {
    return PixPtr(pixReadMem(reinterpret_cast<const l_uint8*>(i.png.data()), i.png.size()));
}

uint32_t pixel(Pix* pix, int x, int y) {
    l_uint32 v = 0;
    EXPECT_EQ(pixGetPixel(pix, x, y, &v), 0) << x << "," << y;
    return v & 0xffffff00;  // colour only
}

void expectBox(const json& box, std::initializer_list<double> want) {
    ASSERT_TRUE(box.is_array() && box.size() == 4) << box;
    size_t i = 0;
    for (double v : want) EXPECT_NEAR(box[i++].get<double>(), v, 1e-9) << box;
}

TEST(ScreenCapture, ARectangleInsideOneWindowShowsItAndMapsItsLines) {
    // The line spans x 160…240 and y 130…150 on the screen.
    World w = loaded(world({window(
        8, {100, 100, 200, 100},
        image(png(200, 100, RED),
              json::array(
                  {{{"text", "Total"}, {"confidence", 0.8}, {"box", {0.3, 0.5, 0.4, 0.2}}}})))}));
    auto shot = capture(w, {{150, 120}, {100, 40}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth, 100u);
    EXPECT_EQ(shot->pixelHeight, 40u);
    PixPtr pix = decoded(*shot);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixel(pix.get(), 0, 0), RED);
    EXPECT_EQ(pixel(pix.get(), 99, 39), RED);

    json reads = w.readsOf(shot->png);
    ASSERT_EQ(reads.size(), 1u) << reads;
    EXPECT_EQ(reads[0]["text"], "Total");
    EXPECT_EQ(reads[0]["confidence"], 0.8);
    expectBox(reads[0]["box"], {0.1, 0.25, 0.8, 0.5});
}

TEST(ScreenCapture, TheFrontWindowHidesWhatLiesBehindIt) {
    json back = window(2, {0, 0, 200, 200},
                       image(png(200, 200, GREEN),
                             {// Centre (150, 50): under the front window.
                              {{"text", "Hidden"}, {"box", {0.5, 0.5, 0.5, 0.5}}},
                              // Centre (50, 150).
                              {{"text", "Shown"}, {"box", {0.0, 0.0, 0.5, 0.5}}}}));
    json front = window(
        1, {100, 0, 100, 100},
        image(png(100, 100, BLUE), json::array({{{"text", "Front"}, {"box", {0, 0, 1, 1}}}})));
    World w = loaded(world({front, back}));
    auto shot = capture(w, {{0, 0}, {200, 200}});
    ASSERT_TRUE(shot);
    PixPtr pix = decoded(*shot);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixel(pix.get(), 150, 50), BLUE);
    EXPECT_EQ(pixel(pix.get(), 50, 50), GREEN);
    EXPECT_EQ(pixel(pix.get(), 150, 150), GREEN);

    json reads = w.readsOf(shot->png);
    ASSERT_EQ(reads.size(), 2u) << reads;
    // Top to bottom: the front window's line, then the one below it.
    EXPECT_EQ(reads[0]["text"], "Front");
    expectBox(reads[0]["box"], {0.5, 0.5, 0.5, 0.5});
    EXPECT_EQ(reads[1]["text"], "Shown");
    expectBox(reads[1]["box"], {0.0, 0.0, 0.5, 0.5});
}

TEST(ScreenCapture, WhatLiesOffTheDisplaysIsWhiteAndUnread) {
    // The line spans x 240…300, y 110…130 (centre 270, 120); the other line's centre (285, 190)
    // lies outside the rectangle.
    json reads = {{{"text", "Edge"}, {"box", {0.8, 0.35, 0.2, 0.1}}},
                  {{"text", "Below"}, {"box", {0.9, 0.0, 0.1, 0.1}}}};
    json displays = {{{"id", 1}, {"bounds", {0, 0, 300, 200}}}};
    World w = loaded(
        world({window(5, {0, 0, 300, 200}, image(png(300, 200, RED), reads))}, true, displays));
    auto shot = capture(w, {{250, 100}, {100, 50}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth, 100u);
    EXPECT_EQ(shot->pixelHeight, 50u);
    PixPtr pix = decoded(*shot);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixel(pix.get(), 49, 10), RED);
    EXPECT_EQ(pixel(pix.get(), 50, 10), WHITE);
    EXPECT_EQ(pixel(pix.get(), 99, 49), WHITE);

    json got = w.readsOf(shot->png);
    ASSERT_EQ(got.size(), 1u) << got;
    EXPECT_EQ(got[0]["text"], "Edge");
    // Clipped on the left: x from -0.1 to 0.5 becomes 0 to 0.5.
    expectBox(got[0]["box"], {0.0, 0.4, 0.5, 0.4});

    EXPECT_FALSE(capture(w, {{400, 0}, {50, 50}})) << "off every display";
}

TEST(ScreenCapture, AnImageOfAnotherPixelSizeIsScaledToItsFrame) {
    World w = loaded(world({window(3, {10, 10, 100, 50}, image(png(200, 100, RED, BLUE)))}));
    auto shot = capture(w, {{10, 10}, {100, 50}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth, 100u);
    EXPECT_EQ(shot->pixelHeight, 50u);
    PixPtr pix = decoded(*shot);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixel(pix.get(), 10, 25), RED);
    EXPECT_EQ(pixel(pix.get(), 90, 25), BLUE);
}

TEST(ScreenCapture, TransparentPixelsOfAWindowShowWhite) {
    // Left half clear (alpha 0, colour black), right half opaque blue.
    PixPtr pix(pixCreate(40, 20, 32));
    pixSetSpp(pix.get(), 4);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) pixSetPixel(pix.get(), x, y, x < 20 ? 0x00000000 : 0x0000ffff);
    World w = loaded(world({window(3, {0, 0, 40, 20}, image(encode(pix.get())))}));
    auto shot = capture(w, {{0, 0}, {40, 20}});
    ASSERT_TRUE(shot);
    PixPtr got = decoded(*shot);
    ASSERT_TRUE(got);
    EXPECT_EQ(pixel(got.get(), 5, 10), WHITE);
    EXPECT_EQ(pixel(got.get(), 35, 10), BLUE);
}

TEST(ScreenCapture, ScreenNoWindowCoversIsWhiteAndReadsNothing) {
    World w = loaded(world({window(3, {0, 0, 50, 50}, image(png(50, 50, RED), json::array()))}));
    auto shot = capture(w, {{100, 100}, {20, 10}});
    ASSERT_TRUE(shot);
    PixPtr pix = decoded(*shot);
    ASSERT_TRUE(pix);
    EXPECT_EQ(pixel(pix.get(), 0, 0), WHITE);
    EXPECT_EQ(w.readsOf(shot->png), json::array());
}

TEST(ScreenCapture, WindowsOffScreenAreNotPainted) {
    json minimised = window(4, {0, 0, 50, 50}, image(png(50, 50, RED), json::array()));
    minimised["attrs"] = {{"AXMinimized", true}};
    World w = loaded(world({minimised}));
    auto shot = capture(w, {{0, 0}, {50, 50}});
    ASSERT_TRUE(shot);
    PixPtr pix = decoded(*shot);
    EXPECT_EQ(pixel(pix.get(), 25, 25), WHITE);
}

TEST(ScreenCapture, NothingWithoutPermissionOrForAnEmptyRectangle) {
    World denied = loaded(world({window(3, {0, 0, 50, 50}, image(png(50, 50, RED)))}, false));
    EXPECT_FALSE(capture(denied, {{0, 0}, {50, 50}}));
    World w = loaded(world({window(3, {0, 0, 50, 50}, image(png(50, 50, RED)))}));
    EXPECT_FALSE(capture(w, {{0, 0}, {0, 50}}));
    EXPECT_FALSE(capture(w, {{0, 0}, {50, 0}}));
    // A negative side extends to the left, as on the platform.
    auto shot = capture(w, {{50, 0}, {-50, 50}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth, 50u);
}

TEST(ScreenCapture, AContributingWindowWithoutReadsLeavesTheCompositionToTheEngine) {
    json read = window(1, {0, 0, 50, 50}, image(png(50, 50, RED), json::array()));
    json unread = window(2, {50, 0, 50, 50}, image(png(50, 50, BLUE)));
    World w = loaded(world({read, unread}));
    auto both = capture(w, {{0, 0}, {100, 50}});
    ASSERT_TRUE(both);
    EXPECT_TRUE(w.readsOf(both->png).is_null());
    // The window without reads outside the rectangle does not count.
    auto one = capture(w, {{0, 0}, {50, 50}});
    ASSERT_TRUE(one);
    EXPECT_EQ(w.readsOf(one->png), json::array());
}

TEST(ScreenCapture, AFailingRecognitionOfAContributingWindowFailsTheComposition) {
    World w = loaded(
        world({window(1, {0, 0, 50, 50}, image(png(50, 50, RED), {{"error", "engine-busy"}}))}));
    auto shot = capture(w, {{0, 0}, {50, 50}});
    ASSERT_TRUE(shot);
    EXPECT_EQ(w.readsOf(shot->png), json({{"error", "engine-busy"}}));
}

TEST(ScreenCapture, OnlyRecentCompositionsAreRemembered) {
    CaptureMemory memory;
    for (size_t i = 0; i <= SCREEN_CAPTURE_REMEMBERED; ++i)
        memory.remember("png" + std::to_string(i), json::array({i}));
    EXPECT_FALSE(memory.find("png0"));
    EXPECT_EQ(memory.find("png1"), json::array({1}));
    memory.remember("png1", json::array({"again"}));
    EXPECT_EQ(memory.find("png1"), json::array({"again"}));
}

TEST(ScreenCapture, ReadBoxesMapToTheRectangleAndClip) {
    const AXRect frame{{100, 100}, {200, 100}};
    // The whole window in a rectangle twice its size, centred.
    AXRect r = mapReadBox(frame, {{0, 0}, {1, 1}}, {{0, 50}, {400, 200}});
    EXPECT_NEAR(r.origin.x, 0.25, 1e-12);
    EXPECT_NEAR(r.origin.y, 0.25, 1e-12);
    EXPECT_NEAR(r.size.width, 0.5, 1e-12);
    EXPECT_NEAR(r.size.height, 0.5, 1e-12);
    // The upper half of the window in a rectangle of its lower half: clipped away at the top.
    r = mapReadBox(frame, {{0, 0.5}, {1, 0.5}}, {{100, 150}, {200, 50}});
    EXPECT_NEAR(r.origin.y, 1.0, 1e-12);
    EXPECT_NEAR(r.size.height, 0.0, 1e-12);
}

TEST(ScreenCapture, TheWireOpAnswersWithTheImage) {
    Simulator sim(loaded(world({window(3, {0, 0, 40, 20}, image(png(40, 20, RED)))})),
                  realTimebase());
    json answer = sim.handle({{"op", "ws.screenImage"},
                              {"rect", {0, 0, 40, 20}},
                              {"options", 1},
                              {"window", 0},
                              {"imageOptions", 17}},
                             {});
    EXPECT_EQ(answer["v"]["w"], 40);
    EXPECT_EQ(answer["v"]["h"], 20);
    auto bytes = platform::sim::base64Decode(answer["v"]["png"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(pngSize(*bytes), std::make_pair(40u, 20u));
    EXPECT_FALSE(sim.handle({{"op", "ws.screenImage"}, {"rect", {0, 0, 40}}}, {}).contains("v"));
}

}  // namespace
}  // namespace trel::sim
