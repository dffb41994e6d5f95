// The simulated capture framework: shareable content, streams that record their configuration,
// frames composed from the windows (idle while nothing changes), pushed frames of every shape,
// and streams that stop with an error.
#include "sim/world/capture/capture_streams.h"

#include <gtest/gtest.h>

#include <leptonica/allheaders.h>
#include <ostream>

#include <cstring>
#include <memory>

#include "platform/screen_capture.h"
#include "platform/sim/capture/sim_screen_capture.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/wire.h"
#include "sim/world/simulator.h"
#include "sim/world/stepped_timebase_test.h"
#include "sim/world/world.h"

namespace trel::sim {
namespace {

using nlohmann::json;
namespace proto = platform::sim;

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

// A w x h PNG of one colour (leptonica's 0xRRGGBBAA).
std::string png(int w, int h, uint32_t colour) {
    std::unique_ptr<Pix, PixDeleter> pix(pixCreate(w, h, 32));
    pixSetAllArbitrary(pix.get(), colour);
    l_uint8* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pixWriteMem(&data, &size, pix.get(), IFF_PNG), 0);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

constexpr uint32_t RED = 0xff000000, BLUE = 0x0000ff00;

json app(int pid, const std::string& id, const std::vector<double>& frame, uint32_t colour) {
    return {{"id", id},
            {"pid", pid},
            {"bundleId", "com.example." + id},
            {"name", id},
            {"children",
             {{{"id", id + "-w"},
               {"role", "AXWindow"},
               {"frame", frame},
               {"windowNumber", pid},
               {"image",
                {{"png", proto::base64Encode(png(static_cast<int>(frame[2]),
                                                 static_cast<int>(frame[3]), colour))}}}}}}};
}

json world(const json& capture = json::object(), bool screen = true) {
    return {{"apps",
             {app(10, "editor", {10, 10, 40, 20}, RED), app(20, "bubble", {60, 0, 20, 20}, BLUE)}},
            {"permissions", {{"screen", screen}}},
            {"displays", {{{"id", 5}, {"bounds", {0, 0, 100, 50}}, {"mode", {200, 100}}}}},
            {"screenCapture", capture}};
}

class CaptureStreams : public ::testing::Test {
  protected:
    void load(const json& w, Timebase& time = realTimebase()) {
        auto loaded = World::load(w);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        sim_ = std::make_unique<Simulator>(std::move(loaded).value(), time);
    }
    void SetUp() override { load(world()); }
    json ask(json r) { return sim_->handle(r, Peer{77}); }
    int64_t start(const json& excluded = json::array(), int w = 100, int h = 50,
                  json config = json::object()) {
        config.update({{"width", w}, {"height", h}, {"queueDepth", 4}});
        json a = ask({{"op", proto::OP_CAP_START},
                      {"display", 5},
                      {"excluded", excluded},
                      {"config", config}});
        EXPECT_TRUE(a.contains("stream")) << a;
        return a.value("stream", int64_t{0});
    }
    json frames(int64_t stream) {
        json a = ask({{"op", proto::OP_CAP_FRAMES}, {"stream", stream}});
        EXPECT_TRUE(a["frames"].is_array()) << a;
        return a;
    }
    json only(int64_t stream) {
        json f = frames(stream)["frames"];
        EXPECT_EQ(f.size(), 1u) << f;
        return f.empty() ? json::object() : f[0];
    }
    static json info(const json& frame) { return frame["attachments"][0]["dict"]; }
    // The BGRA bytes of pixel (x, y) of a frame's image.
    static std::string pixel(const json& frame, int x, int y) {
        auto bytes = proto::base64Decode(frame["image"]["bgra"].get<std::string>());
        const int64_t stride = frame["image"]["stride"];
        return bytes->substr(static_cast<size_t>(y * stride + x * 4), 4);
    }
    std::unique_ptr<Simulator> sim_;
};

TEST_F(CaptureStreams, TheContentListsTheActiveDisplaysAndTheRunningApplications) {
    json a = ask({{"op", proto::OP_CAP_CONTENT}});
    EXPECT_EQ(a["displays"], json::parse(R"([{"id":5,"w":100,"h":50}])"));
    ASSERT_EQ(a["apps"].size(), 2u);
    EXPECT_EQ(a["apps"][1],
              json::parse(R"({"pid":20,"bundleId":"com.example.bubble","name":"bubble"})"));
}

struct OutcomeCase {
    const char* name;
    json capture;
    bool screen;
    const char* op;
    json want;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CaptureOutcomes, EachCallCompletesFailsOrNeverCompletesAsTheWorldSays) {
    const OutcomeCase& c = GetParam();
    auto loaded = World::load(world(c.capture, c.screen));
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    Simulator sim(std::move(loaded).value(), realTimebase());
    json a = sim.handle({{"op", c.op}, {"display", 5}, {"config", {{"width", 10}, {"height", 5}}}},
                        Peer{1});
    if (c.want.is_object() && c.want.contains("error"))
        EXPECT_EQ(a["error"]["code"], c.want["error"]["code"]) << a;
    else
        EXPECT_EQ(a, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureOutcomes,
    ::testing::Values(
        OutcomeCase{"ContentWithoutScreenRecording",
                    json::object(),
                    false,
                    "cap.content",
                    {{"error", {{"code", CAPTURE_ERROR_USER_DECLINED}}}}},
        OutcomeCase{"ContentThatNeverCompletes",
                    {{"content", "never"}},
                    true,
                    "cap.content",
                    {{"pending", true}}},
        OutcomeCase{"ContentThatFails",
                    {{"content", {{"code", -3805}}}},
                    true,
                    "cap.content",
                    {{"error", {{"code", -3805}}}}},
        OutcomeCase{"OutputThatFails",
                    {{"output", {{"code", -3812}}}},
                    true,
                    "cap.output",
                    {{"error", {{"code", -3812}}}}},
        OutcomeCase{"StartThatFails",
                    {{"start", {{"code", -3803}}}},
                    true,
                    "cap.start",
                    {{"error", {{"code", -3803}}}}},
        OutcomeCase{"StartThatNeverCompletes",
                    {{"start", "never"}},
                    true,
                    "cap.start",
                    {{"pending", true}}},
        OutcomeCase{"StartThatCompletes", json::object(), true, "cap.start", {{"stream", 1}}},
        OutcomeCase{
            "StopThatNeverCompletes", {{"stop", "never"}}, true, "cap.stop", {{"pending", true}}},
        OutcomeCase{"StopThatFails",
                    {{"stop", {{"code", -3808}}}},
                    true,
                    "cap.stop",
                    {{"error", {{"code", -3808}}}}},
        OutcomeCase{"StartThatComesLate",
                    {{"start", {{"delayMs", 700}}}},
                    true,
                    "cap.start",
                    {{"stream", 1}, {"delayMs", 700}}},
        OutcomeCase{"StartThatFailsLate",
                    {{"start", {{"code", -3803}, {"delayMs", 10}}}},
                    true,
                    "cap.start",
                    {{"error", {{"code", -3803}}}}},
        OutcomeCase{"ScreenshotThatNeverCompletes",
                    {{"screenshot", "never"}},
                    true,
                    "cap.screenshot",
                    {{"pending", true}}},
        OutcomeCase{"ScreenshotThatFails",
                    {{"screenshot", {{"code", -3801}}}},
                    true,
                    "cap.screenshot",
                    {{"error", {{"code", -3801}}}}},
        OutcomeCase{"ScreenshotWithoutScreenRecording",
                    json::object(),
                    false,
                    "cap.screenshot",
                    {{"error", {{"code", CAPTURE_ERROR_USER_DECLINED}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureStreams, AStartRecordsItsConfigurationAndFilter) {
    start(json::array({20}), 64, 32);
    json j = ask({{"op", proto::OP_JOURNAL_READ}, {"since", 0}});
    ASSERT_FALSE(j["entries"].empty()) << j;
    json e = j["entries"].back();
    EXPECT_EQ(e["kind"], "capture.start");
    EXPECT_EQ(e["display"], 5);
    EXPECT_EQ(e["excludedPids"], json::array({20}));
    EXPECT_EQ(e["config"]["width"], 64);
    EXPECT_EQ(e["config"]["queueDepth"], 4);
}

TEST_F(CaptureStreams, TheFirstFrameIsCompleteThenIdleUntilTheScreenChanges) {
    int64_t s = start();
    json first = only(s);
    EXPECT_EQ(info(first)[platform::FRAME_INFO_STATUS], 0);
    EXPECT_EQ(info(first)[platform::FRAME_INFO_DIRTY_RECTS],
              json::parse(R"([{"rect":[0,0,100,50]}])"));
    EXPECT_EQ(first["image"]["format"], platform::PIXEL_FORMAT_BGRA);
    EXPECT_EQ(first["image"]["w"], 100);
    EXPECT_EQ(first["image"]["stride"], 400);
    EXPECT_EQ(pixel(first, 20, 15), std::string("\x00\x00\xff\xff", 4));  // red, as BGRA
    EXPECT_EQ(pixel(first, 65, 5), std::string("\xff\x00\x00\xff", 4));   // blue
    EXPECT_EQ(pixel(first, 5, 40), std::string("\xff\xff\xff\xff", 4));   // nothing: white

    json idle = only(s);
    EXPECT_EQ(info(idle)[platform::FRAME_INFO_STATUS], 1);
    EXPECT_FALSE(idle.contains("image"));

    json moved = ask({{"op", "world.set"},
                      {"element", "editor-w"},
                      {"attrs", {{"AXPosition", {{"point", {12, 10}}}}}}});
    ASSERT_EQ(moved["ok"], true) << moved;
    json changed = only(s);
    EXPECT_EQ(info(changed)[platform::FRAME_INFO_STATUS], 0);
    // The window moved two points right: its left two columns and the two new ones changed.
    EXPECT_EQ(info(changed)[platform::FRAME_INFO_DIRTY_RECTS],
              json::parse(R"([{"rect":[10,10,42,20]}])"));
}

TEST_F(CaptureStreams, ComposedFramesComeNoSoonerThanTheMinimumFrameInterval) {
    testing::SteppedTimebase time;
    load(world(), time);
    // A quarter of a second (1/4), the way a stream configuration gives it.
    int64_t s = start(json::array(), 100, 50, {{"minimumFrameInterval", {1, 4}}});
    EXPECT_TRUE(only(s).contains("image"));
    EXPECT_EQ(frames(s)["frames"], json::array());  // too soon: not even an idle frame
    time.sleep(0.2);
    EXPECT_EQ(frames(s)["frames"], json::array());
    time.sleep(0.06);
    EXPECT_EQ(info(only(s))[platform::FRAME_INFO_STATUS], 1);  // due: nothing changed
    // A pushed frame goes out as pushed, and the next composed one waits for it.
    ASSERT_EQ(ask({{"op", "world.set"},
                   {"element", "editor-w"},
                   {"attrs", {{"AXPosition", {{"point", {12, 10}}}}}}})["ok"],
              true);
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"push", json::object()}})["ok"], true);
    EXPECT_TRUE(only(s).contains("image"));
    EXPECT_EQ(frames(s)["frames"], json::array());
    time.sleep(0.3);
    EXPECT_EQ(info(only(s))[platform::FRAME_INFO_STATUS], 0);
    // Without an interval (or with one that makes no sense) every call has a frame.
    for (const json& interval : {json(nullptr), json({0, 60}), json({1, 0}), json({-1, 5})}) {
        json config = json::object();
        if (!interval.is_null()) config["minimumFrameInterval"] = interval;
        int64_t other = start(json::array(), 100, 50, config);
        EXPECT_TRUE(only(other).contains("image")) << interval;
        EXPECT_EQ(info(only(other))[platform::FRAME_INFO_STATUS], 1) << interval;
    }
}

// A stream that carries audio hands out whole buffers while it runs, and at its stop whatever it
// captured after them, up to the stop: a second of audio, polled or not, is a second long.
struct AudioTailCase {
    const char* name;
    json stop;                    // the world's outcome for cap.stop
    std::vector<double> polls;    // seconds after the start at which cap.frames is asked
    double stopAt;                // seconds after the start
    std::vector<int64_t> polled;  // frames per buffer of each poll, all polls together
    std::vector<int64_t> atStop;  // frames per buffer of the stop's answer
};

void PrintTo(const AudioTailCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureAudioTail : public ::testing::TestWithParam<AudioTailCase> {};

TEST_P(CaptureAudioTail, TheStopHandsOverWhatWasCapturedUpToIt) {
    const AudioTailCase& c = GetParam();
    json w = world(c.stop.is_null() ? json::object() : json{{"stop", c.stop}});
    w["audio"] = {{"playing", {{{"pid", 10}, {"hz", 440}, {"amplitude", 0.5}}}},
                  {"systemAudio", {{"bufferFrames", 1024}}}};
    auto loaded = World::load(w);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    testing::SteppedTimebase time;
    Simulator sim(std::move(loaded).value(), time);
    auto ask = [&](json r) { return sim.handle(r, Peer{77}); };
    json started = ask({{"op", proto::OP_CAP_START},
                        {"display", 5},
                        {"config",
                         {{"width", 2},
                          {"height", 2},
                          {"capturesAudio", true},
                          {"sampleRate", 24000},
                          {"channelCount", 1}}}});
    ASSERT_TRUE(started.contains("stream")) << started;
    const int64_t id = started["stream"];
    auto lengths = [](const json& audio) {
        std::vector<int64_t> out;
        for (const json& b : audio) {
            auto bytes = proto::base64Decode(b["buffers"][0]["data"].get<std::string>());
            out.push_back(static_cast<int64_t>(bytes->size()) / b["bytesPerFrame"].get<int64_t>());
        }
        return out;
    };
    double at = 0;
    std::vector<int64_t> polled;
    for (double p : c.polls) {
        time.sleep(p - at);
        at = p;
        auto got = lengths(ask({{"op", proto::OP_CAP_FRAMES}, {"stream", id}})["audio"]);
        polled.insert(polled.end(), got.begin(), got.end());
    }
    time.sleep(c.stopAt - at);
    json stopped = ask({{"op", proto::OP_CAP_STOP}, {"stream", id}});
    EXPECT_EQ(polled, c.polled);
    EXPECT_EQ(lengths(stopped.value("audio", json::array())), c.atStop)
        << stopped.dump(0).substr(0, 200);
    // Nothing more comes once stopped.
    EXPECT_FALSE(ask({{"op", proto::OP_CAP_FRAMES}, {"stream", id}}).contains("audio"));
}

std::vector<int64_t> buffersOf(size_t whole, int64_t last = 0) {
    std::vector<int64_t> out(whole, 1024);
    if (last > 0) out.push_back(last);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureAudioTail,
    ::testing::Values(
        // 24,000 frames: 23 whole buffers and 448 frames.
        AudioTailCase{"NeverPolled", nullptr, {}, 1.0, {}, buffersOf(23, 448)},
        AudioTailCase{"PolledHalfway", nullptr, {0.5}, 1.0, buffersOf(11), buffersOf(12, 448)},
        // More than one poll may hand out: the stop still gives everything.
        AudioTailCase{"PolledOnceLate", nullptr, {4.0}, 4.5, buffersOf(64), buffersOf(41, 480)},
        AudioTailCase{"StopInsideTheFirstBuffer", nullptr, {}, 0.02, {}, buffersOf(0, 480)},
        AudioTailCase{"StopOnABufferEdge", nullptr, {}, 2048 / 24000.0, {}, buffersOf(2)},
        AudioTailCase{"StopThatComesLate", {{"delayMs", 50}}, {}, 1.0, {}, buffersOf(23, 448)},
        AudioTailCase{"StopThatFails", {{"code", -3808}}, {}, 1.0, {}, {}},
        AudioTailCase{"StopThatNeverCompletes", "never", {}, 1.0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureStreams, AFrameIsReadByItsTagAsTheCompositionReads) {
    json w = world();
    w["apps"][0]["children"][0]["image"]["reads"] = {{{"text", "Hello"}, {"box", {0, 0, 1, 1}}}};
    w["apps"][1]["children"][0]["image"]["reads"] = json::array();
    load(w);
    int64_t s = start(json::array(), 200, 100);
    json f = only(s);
    const std::string tag = f["image"]["tag"];
    ASSERT_FALSE(tag.empty()) << f;
    auto recognize = [&](const json& part) {
        return ask({{"op", proto::OP_OCR_RECOGNIZE},
                    {"png", proto::base64Encode("a render of the frame")},
                    {"source", proto::base64Encode(tag)},
                    {"sourceRect", part}});
    };
    // The editor's window is x 10…50 and y 10…30 of a display 100 by 50 points.
    json whole = recognize({0, 0, 1, 1});
    ASSERT_EQ(whole["v"].size(), 1u) << whole;
    EXPECT_EQ(whole["v"][0]["text"], "Hello");
    const json& box = whole["v"][0]["box"];
    EXPECT_NEAR(box[0].get<double>(), 0.1, 1e-9);
    EXPECT_NEAR(box[1].get<double>(), 0.4, 1e-9);
    EXPECT_NEAR(box[2].get<double>(), 0.4, 1e-9);
    EXPECT_NEAR(box[3].get<double>(), 0.4, 1e-9);
    EXPECT_EQ(recognize({0.5, 0, 0.5, 1})["v"], json::array());  // the right half: nothing
    EXPECT_EQ(recognize({0, 0, 0.5, 1})["v"].size(), 1u);
    // A later frame has a tag of its own; an unknown tag is left to the real engine.
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"push", json::object()}})["ok"], true);
    EXPECT_NE(only(s)["image"]["tag"], tag);
    EXPECT_TRUE(ask({{"op", proto::OP_OCR_RECOGNIZE},
                     {"png", proto::base64Encode("x")},
                     {"source", proto::base64Encode("trel-sim frame 99.1")},
                     {"sourceRect", {0, 0, 1, 1}}})
                    .contains("engine"));
}

TEST_F(CaptureStreams, ExcludedApplicationsAreLeftOutAndFramesAreScaledToTheStream) {
    int64_t s = start(json::array({20}), 50, 25);
    json f = only(s);
    EXPECT_EQ(f["image"]["w"], 50);
    EXPECT_EQ(pixel(f, 32, 2), std::string("\xff\xff\xff\xff", 4));  // the bubble is not there
    EXPECT_EQ(pixel(f, 10, 7), std::string("\x00\x00\xff\xff", 4));
}

TEST_F(CaptureStreams, PushedFramesComeInEveryShape) {
    int64_t s = start();
    (void)only(s);
    json pushes =
        json::array({{{"attachments", false}},
                     {{"status", 2}, {"image", false}},
                     {{"dirty",
                       {{{"rect", {1, 2, 3, 4}}},
                        {{"dict", {{"X", 1}, {"Y", 1}, {"Width", 2}, {"Height", 2}}}},
                        "junk"}},
                      {"image",
                       {{"format", "420v"},
                        {"planar", true},
                        {"lockFails", true},
                        {"stride", 404},
                        {"shortBy", 4},
                        {"paint", {{{"rect", {0, 0, 1, 1}}, {"bgra", {1, 2, 3, 4}}}}}}}}});
    for (const json& p : pushes)
        ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"push", p}})["ok"], true);
    json f = frames(s)["frames"];
    ASSERT_EQ(f.size(), 3u) << f;
    EXPECT_EQ(f[0], json::object());
    EXPECT_EQ(info(f[1])[platform::FRAME_INFO_STATUS], 2);
    EXPECT_FALSE(f[1].contains("image"));
    EXPECT_EQ(info(f[2])[platform::FRAME_INFO_DIRTY_RECTS].size(), 3u);
    EXPECT_EQ(f[2]["image"]["format"], platform::PIXEL_FORMAT_420V);
    EXPECT_EQ(f[2]["image"]["planar"], true);
    EXPECT_EQ(f[2]["image"]["lock"], platform::CV_RETURN_ERROR);
    auto bytes = proto::base64Decode(f[2]["image"]["bgra"].get<std::string>());
    EXPECT_EQ(bytes->size(), 404u * 50 - 4);
    EXPECT_EQ(bytes->substr(0, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(CaptureStreams, APushedFrameCarriesTheContentRectangleAndScaleFactorItIsGiven) {
    int64_t s = start();
    (void)only(s);
    ASSERT_EQ(
        ask({{"op", proto::OP_WORLD_CAPTURE},
             {"push", {{"content", {{"rect", {0, 0, 50, 25}}}}, {"scale", {{"float", 2}}}}}})["ok"],
        true);
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"push", json::object()}})["ok"], true);
    json f = frames(s)["frames"];
    ASSERT_EQ(f.size(), 2u) << f;
    EXPECT_EQ(info(f[0])[platform::FRAME_INFO_CONTENT_RECT], json({{"rect", {0, 0, 50, 25}}}));
    EXPECT_EQ(info(f[0])[platform::FRAME_INFO_SCALE_FACTOR], json({{"float", 2}}));
    EXPECT_FALSE(info(f[1]).contains(platform::FRAME_INFO_CONTENT_RECT));
    EXPECT_FALSE(info(f[1]).contains(platform::FRAME_INFO_SCALE_FACTOR));
}

TEST_F(CaptureStreams, AStreamStopsWithAnErrorOnceAndAStoppedStreamDeliversNothing) {
    int64_t s = start();
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"stopWithError", {{"code", -3821}}}})["ok"],
              true);
    json a = frames(s);
    EXPECT_EQ(a["stopped"]["code"], -3821);
    EXPECT_EQ(a["stopped"]["domain"], CAPTURE_ERROR_DOMAIN);
    EXPECT_FALSE(frames(s).contains("stopped"));

    int64_t t = start();
    EXPECT_EQ(ask({{"op", proto::OP_CAP_STOP}, {"stream", t}}), json::object());
    EXPECT_TRUE(frames(t)["frames"].empty());
}

TEST_F(CaptureStreams, AStreamOfAnUnpluggedDisplayStopsASleepingOneOnlyShowsNothing) {
    int64_t s = start();
    ASSERT_EQ(frames(s)["frames"].size(), 1u);
    auto change = [&](const json& keys) {
        json c = keys;
        c["id"] = 5;
        ASSERT_EQ(ask({{"op", proto::OP_WORLD_DISPLAYS}, {"change", c}})["ok"], true);
    };
    change({{"asleep", true}});
    json asleep = frames(s);
    EXPECT_TRUE(asleep["frames"].empty()) << asleep;
    EXPECT_FALSE(asleep.contains("stopped")) << asleep;
    change({{"online", false}});
    json gone = frames(s);
    EXPECT_EQ(gone["stopped"]["code"], CAPTURE_ERROR_NO_CAPTURE_SOURCE) << gone;
    EXPECT_EQ(gone["stopped"]["domain"], CAPTURE_ERROR_DOMAIN);
    // Once: a stopped stream delivers nothing, even when the display comes back.
    change({{"online", true}, {"asleep", false}});
    json after = frames(s);
    EXPECT_FALSE(after.contains("stopped"));
    EXPECT_TRUE(after["frames"].empty());
}

TEST_F(CaptureStreams, AScreenshotIsTheDisplayAtTheAskedSizeWithoutTheExcludedApplications) {
    json a = ask({{"op", proto::OP_CAP_SCREENSHOT},
                  {"display", 5},
                  {"excluded", {20}},
                  {"config", {{"width", 200}, {"height", 100}, {"showsCursor", false}}}});
    ASSERT_TRUE(a.contains("image")) << a;
    EXPECT_EQ(a["image"]["w"], 200);
    EXPECT_EQ(a["image"]["h"], 100);
    EXPECT_EQ(a["image"]["stride"], 800);
    EXPECT_EQ(pixel(a, 130, 10), std::string("\xff\xff\xff\xff", 4));  // no bubble
    EXPECT_EQ(pixel(a, 30, 30), std::string("\x00\x00\xff\xff", 4));   // the editor
    json seen = sim_->withWorld([](World& w) { return w.journal().since(0); });
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back()["kind"], "capture.screenshot");
    EXPECT_EQ(seen.back()["excludedPids"], json::array({20}));
    EXPECT_EQ(seen.back()["config"]["showsCursor"], false);
    EXPECT_TRUE(ask({{"op", proto::OP_CAP_SCREENSHOT}, {"display", 6}}).contains("error"))
        << "no such display";
}

TEST_F(CaptureStreams, TheDisplayImageShowsEveryWindowAtTheModeSize) {
    json a = ask({{"op", proto::OP_CG_DISPLAY_IMAGE}, {"id", 5}});
    ASSERT_TRUE(a.contains("image")) << a;
    EXPECT_EQ(a["image"]["w"], 200);
    EXPECT_EQ(a["image"]["h"], 100);
    EXPECT_EQ(pixel(a, 130, 10), std::string("\xff\x00\x00\xff", 4)) << "the bubble is there";
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY_IMAGE}, {"id", 6}}), json::object());
    load(world({{"displayImage", {{"5", false}}}}));
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY_IMAGE}, {"id", 5}}), json::object());
    load(world(json::object(), false));
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY_IMAGE}, {"id", 5}}), json::object());
}

TEST(CaptureWorldFile, LateOutcomesAndDisplayImagesAreChecked) {
    EXPECT_TRUE(CaptureWorld::parse({{"screenshot", {{"delayMs", 3500}}}}, "screenCapture").ok());
    EXPECT_FALSE(CaptureWorld::parse({{"screenshot", {{"delayMs", -1}}}}, "screenCapture").ok());
    EXPECT_FALSE(
        CaptureWorld::parse({{"screenshot", {{"delayMs", "soon"}}}}, "screenCapture").ok());
    EXPECT_FALSE(CaptureWorld::parse({{"displayImage", {{"x", false}}}}, "screenCapture").ok());
    EXPECT_FALSE(CaptureWorld::parse({{"displayImage", {{"2", 1}}}}, "screenCapture").ok());
    EXPECT_FALSE(CaptureWorld::parse({{"displayImage", true}}, "screenCapture").ok());
}

TEST_F(CaptureStreams, TheDisplayModeHasItsPixelSize) {
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY}, {"id", 5}, {"what", "mode"}}),
              json::parse(R"({"v":[200.0,100.0]})"));
    load({{"displays",
           {{{"id", 1}, {"bounds", {0, 0, 30, 20}}, {"scale", 2}},
            {{"id", 2}, {"bounds", {30, 0, 30, 20}}, {"mode", nullptr}}}}});
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY}, {"id", 1}, {"what", "mode"}}),
              json::parse(R"({"v":[60.0,40.0]})"));
    EXPECT_EQ(ask({{"op", proto::OP_CG_DISPLAY}, {"id", 2}, {"what", "mode"}}), json::object());
}

// ---- Frames on the compact wire ---------------------------------------------------------------

namespace wire = platform::sim::wire;

std::string framesRequest(int64_t stream) {
    wire::Writer w(false);
    w.u8(static_cast<uint8_t>(wire::Op::Frames));
    w.varint(static_cast<uint64_t>(stream));
    return w.take();
}

// A w x h PNG of one colour with pixel (x, y) of another.
std::string pngWithDot(int w, int h, uint32_t colour, int x, int y, uint32_t dot) {
    std::unique_ptr<Pix, PixDeleter> pix(pixCreate(w, h, 32));
    pixSetAllArbitrary(pix.get(), colour);
    pixSetPixel(pix.get(), x, y, dot);
    l_uint8* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(pixWriteMem(&data, &size, pix.get(), IFF_PNG), 0);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lept_free(data);
    return bytes;
}

json windowApp(int pid, const std::string& id, const std::vector<double>& frame,
               const std::string& png, json extra = json::object()) {
    json window = {{"id", id + "-w"},
                   {"role", "AXWindow"},
                   {"frame", frame},
                   {"windowNumber", pid},
                   {"image", {{"png", proto::base64Encode(png)}}}};
    window.update(extra);
    return {{"id", id},
            {"pid", pid},
            {"bundleId", "com.example." + id},
            {"name", id},
            {"children", {window}}};
}

constexpr uint32_t GREEN = 0x00ff0000, GREY = 0x80808000;

// Windows overlapping on one display, with a second display declared but not yet online.
json sceneWorld() {
    return {{"apps",
             {windowApp(10, "editor", {10, 10, 40, 20}, png(40, 20, RED)),
              windowApp(20, "bubble", {40, 15, 20, 20}, png(20, 20, BLUE)),
              windowApp(30, "panel", {70, 5, 25, 30}, pngWithDot(25, 30, GREEN, 3, 4, GREY))}},
            {"permissions", {{"screen", true}}},
            {"displays",
             {{{"id", 5}, {"bounds", {0, 0, 100, 50}}, {"mode", {200, 100}}},
              {{"id", 6}, {"bounds", {100, 0, 80, 50}}, {"online", false}}}}};
}

// The same frame by both forms: the JSON answer decoded as the platform decodes it, and the
// compact one.
void expectSameSample(const platform::SampleBuffer& a, const platform::SampleBuffer& b) {
    EXPECT_EQ(a.attachments.has_value(), b.attachments.has_value());
    if (a.attachments && b.attachments) {
        EXPECT_TRUE(*a.attachments == *b.attachments);
    }
    ASSERT_EQ(a.imageBuffer != nullptr, b.imageBuffer != nullptr);
    if (!a.imageBuffer) return;
    const platform::PixelBuffer &x = *a.imageBuffer, &y = *b.imageBuffer;
    EXPECT_EQ(x.pixelFormatType, y.pixelFormatType);
    EXPECT_EQ(x.planar, y.planar);
    EXPECT_EQ(x.width, y.width);
    EXPECT_EQ(x.height, y.height);
    EXPECT_EQ(x.bytesPerRow, y.bytesPerRow);
    EXPECT_EQ(x.lockResult, y.lockResult);
    EXPECT_EQ(x.origin.source != nullptr, y.origin.source != nullptr);
    ASSERT_TRUE(x.bytes && y.bytes);
    EXPECT_TRUE(*x.bytes == *y.bytes);
}

std::string bytesOf(const platform::SampleBuffer& s) {
    if (!s.imageBuffer || !s.imageBuffer->bytes) return {};
    return std::string(s.imageBuffer->bytes->begin(), s.imageBuffer->bytes->end());
}

int64_t statusOf(const platform::SampleBuffer& s) {
    if (!s.attachments || s.attachments->empty()) return -1;
    const platform::AXDictionary* d = (*s.attachments)[0].dictionary();
    if (!d) return -1;
    auto it = d->find(platform::FRAME_INFO_STATUS);
    return it == d->end() || !it->second.integer() ? -1 : *it->second.integer();
}

class CompactFrames : public ::testing::Test {
  protected:
    void load(const json& w) {
        auto loaded = World::load(w);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        sim_ = std::make_unique<Simulator>(std::move(loaded).value(), realTimebase());
    }
    json ask(json r) { return sim_->handle(r, Peer{77}); }
    int64_t start(const json& config, const json& excluded = json::array(), int display = 5) {
        json a = ask({{"op", proto::OP_CAP_START},
                      {"display", display},
                      {"excluded", excluded},
                      {"config", config}});
        EXPECT_TRUE(a.contains("stream")) << a;
        return a.value("stream", int64_t{0});
    }
    std::vector<platform::SampleBuffer> byJSON(int64_t stream) {
        json a = ask({{"op", proto::OP_CAP_FRAMES}, {"stream", stream}});
        std::vector<platform::SampleBuffer> out;
        for (const json& f : a["frames"]) out.push_back(platform::sim::decodeSampleBuffer(f));
        return out;
    }
    std::vector<platform::SampleBuffer> byWire(int64_t stream) {
        auto decoded = platform::sim::decodeCompactFrames(
            sim_->handleCompact(framesRequest(stream), Peer{77}));
        EXPECT_TRUE(decoded.has_value());
        return decoded ? std::move(decoded->frames) : std::vector<platform::SampleBuffer>{};
    }
    // What the display shows now, composed afresh.
    std::string composed(const json& config, const std::set<pid_t>& excluded = {}) {
        return sim_->withWorld([&](World& w) {
            std::optional<platform::AXRect> area;
            for (const auto& [id, bounds] : w.displays().activeDisplays())
                if (id == 5) area = bounds;
            if (!area) return std::string();
            auto p = w.displayPixels(*area, excluded, config["width"], config["height"]);
            return p ? p->bgra : std::string();
        });
    }
    std::unique_ptr<Simulator> sim_;
};

struct WireShapeCase {
    const char* name;
    json world;
    json config;
    std::vector<pid_t> excluded;
    json push;  // a frame pushed before the first poll; null: none
};

void PrintTo(const WireShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class CompactFrameShapes : public CompactFrames,
                           public ::testing::WithParamInterface<WireShapeCase> {};

TEST_P(CompactFrameShapes, TheCompactFrameIsTheComposedOnePixelForPixel) {
    const WireShapeCase& c = GetParam();
    load(c.world);
    json excluded = json::array();
    for (pid_t p : c.excluded) excluded.push_back(p);
    const int64_t viaJSON = start(c.config, excluded), viaWire = start(c.config, excluded);
    if (!c.push.is_null()) {
        ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE}, {"push", c.push}})["ok"], true);
    }
    const std::string fresh = composed(c.config, {c.excluded.begin(), c.excluded.end()});
    ASSERT_FALSE(fresh.empty());
    for (int poll = 0; poll < 2; ++poll) {
        SCOPED_TRACE(poll);
        auto a = byJSON(viaJSON);
        auto b = byWire(viaWire);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        expectSameSample(a[0], b[0]);
        if (poll == 0 && b[0].imageBuffer) {
            // Rows of the stride asked for, as many as the image has, less what it is short by.
            const platform::PixelBuffer& image = *b[0].imageBuffer;
            const json shape = c.push.is_object() ? c.push.value("image", json::object()) : json();
            const size_t shortBy = shape.is_object() ? shape.value("shortBy", size_t{0}) : 0;
            EXPECT_EQ(image.dataSize(), image.bytesPerRow * image.height - shortBy);
            if (!shape.is_object() || !shape.contains("paint"))
                for (size_t y = 0; y < image.height; ++y) {
                    // The last row may be short.
                    const size_t at = y * image.bytesPerRow;
                    const size_t row = std::min(image.width * 4, image.dataSize() - at);
                    ASSERT_EQ(std::memcmp(fresh.data() + y * image.width * 4,
                                          image.bytes->data() + at, row),
                              0)
                        << "row " << y;
                }
        }
        if (poll == 0 && c.push.is_null()) {
            EXPECT_EQ(statusOf(b[0]), 0);
            EXPECT_TRUE(bytesOf(b[0]) == fresh);
            EXPECT_EQ(b[0].imageBuffer->width, c.config["width"].get<size_t>());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompactFrameShapes,
    ::testing::Values(
        WireShapeCase{"OverlappingWindows", sceneWorld(), {{"width", 100}, {"height", 50}}, {}, {}},
        WireShapeCase{
            "AnOverlayOnAHigherLayer",
            {{"apps",
              {windowApp(10, "editor", {0, 0, 100, 50}, png(100, 50, RED)),
               windowApp(20, "overlay", {30, 10, 30, 20}, png(30, 20, GREY), {{"layer", 25}})}},
             {"permissions", {{"screen", true}}},
             {"displays", {{{"id", 5}, {"bounds", {0, 0, 100, 50}}}}}},
            {{"width", 100}, {"height", 50}},
            {},
            {}},
        WireShapeCase{"TheCursorShown",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}, {"showsCursor", true}},
                      {},
                      {}},
        WireShapeCase{"ScaledDown", sceneWorld(), {{"width", 57}, {"height", 31}}, {}, {}},
        WireShapeCase{"ScaledUp", sceneWorld(), {{"width", 200}, {"height", 100}}, {}, {}},
        WireShapeCase{
            "AnApplicationLeftOut", sceneWorld(), {{"width", 100}, {"height", 50}}, {20}, {}},
        WireShapeCase{"ADisplayAwayFromTheOrigin",
                      {{"apps", {windowApp(10, "editor", {90, 10, 40, 20}, png(40, 20, RED))}},
                       {"permissions", {{"screen", true}}},
                       {"displays",
                        {{{"id", 4}, {"bounds", {0, 0, 100, 50}}},
                         {{"id", 5}, {"bounds", {100, 0, 64, 40}}}}}},
                      {{"width", 64}, {"height", 40}},
                      {},
                      {}},
        WireShapeCase{"APushedFrameOfAnotherShape",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}},
                      {},
                      {{"status", 0},
                       {"dirty", {{{"rect", {1, 2, 3, 4}}}}},
                       {"content", {{"rect", {0, 0, 50, 25}}}},
                       {"scale", {{"float", 2}}},
                       {"image",
                        {{"format", "420v"},
                         {"planar", true},
                         {"lockFails", true},
                         {"stride", 432},
                         {"shortBy", 7},
                         {"paint", {{{"rect", {5, 5, 10, 10}}, {"bgra", {1, 2, 3, 4}}}}}}}}},
        WireShapeCase{"APushedFrameWithPaddedRows",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}},
                      {},
                      {{"image", {{"stride", 416}}}}},
        WireShapeCase{"APushedFrameShortOfItsLastBytes",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}},
                      {},
                      {{"image", {{"shortBy", 5}}}}},
        WireShapeCase{"APushedFrameWithoutAttachments",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}},
                      {},
                      {{"attachments", false}}},
        WireShapeCase{"APushedFrameWithoutAnImage",
                      sceneWorld(),
                      {{"width", 100}, {"height", 50}},
                      {},
                      {{"status", "junk"}, {"dirty", "junk"}, {"image", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Between two polls the world changes (or does not): the second frame is complete with what the
// display now shows, or idle when it shows what it showed.
struct WorldChangeCase {
    const char* name;
    std::vector<json> ops;  // control ops run between the polls
    bool shows;             // whether the change shows on the stream's display
};

void PrintTo(const WorldChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class CompactFrameChanges : public CompactFrames,
                            public ::testing::WithParamInterface<WorldChangeCase> {};

// The bounding box of the pixels that differ, as [x, y, w, h].
json differingArea(const std::string& a, const std::string& b, int64_t width) {
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = -1, y1 = -1;
    for (size_t i = 0; i < a.size() && i < b.size(); i += 4)
        if (a.compare(i, 4, b, i, 4) != 0) {
            const int64_t x = static_cast<int64_t>(i / 4) % width;
            const int64_t y = static_cast<int64_t>(i / 4) / width;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST_P(CompactFrameChanges, AChangeIsSeenAndNoChangeGivesAnIdleFrame) {
    const WorldChangeCase& c = GetParam();
    load(sceneWorld());
    const json config = {{"width", 100}, {"height", 50}};
    const int64_t viaJSON = start(config), viaWire = start(config);
    const std::string before = composed(config);
    ASSERT_EQ(byJSON(viaJSON).size(), 1u);
    auto first = byWire(viaWire);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(bytesOf(first[0]) == before);
    for (const json& op : c.ops) ASSERT_EQ(ask(op)["ok"], true) << op;
    const std::string after = composed(config);
    ASSERT_EQ(after != before, c.shows) << "the row does not show what it says";
    auto a = byJSON(viaJSON);
    auto b = byWire(viaWire);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    expectSameSample(a[0], b[0]);
    if (!c.shows) {
        EXPECT_EQ(statusOf(b[0]), 1);
        EXPECT_EQ(b[0].imageBuffer, nullptr);
        return;
    }
    EXPECT_EQ(statusOf(b[0]), 0);
    EXPECT_TRUE(bytesOf(b[0]) == after);
    const platform::AXDictionary* info = (*b[0].attachments)[0].dictionary();
    ASSERT_TRUE(info);
    auto rects = info->find(platform::FRAME_INFO_DIRTY_RECTS);
    ASSERT_NE(rects, info->end());
    const json dirty = platform::sim::encodeValue(rects->second);
    EXPECT_EQ(dirty, json::array({{{"rect", differingArea(before, after, 100)}}}));
    // And once more, unchanged: idle.
    auto again = byWire(viaWire);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(statusOf(again[0]), 1);
}

json setOp(const char* element, json attrs) {
    return {{"op", "world.set"}, {"element", element}, {"attrs", std::move(attrs)}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CompactFrameChanges,
    ::testing::Values(
        WorldChangeCase{"NothingChanged", {}, false},
        WorldChangeCase{
            "AnAttributeNothingShows", {setOp("editor-w", {{"AXTitle", "Renamed"}})}, false},
        WorldChangeCase{
            "AWindowMoved", {setOp("editor-w", {{"AXPosition", {{"point", {12, 10}}}}})}, true},
        WorldChangeCase{
            "AWindowResized", {setOp("panel-w", {{"AXSize", {{"size", {20, 30}}}}})}, true},
        WorldChangeCase{"AWindowMinimised", {setOp("bubble-w", {{"AXMinimized", true}})}, true},
        WorldChangeCase{"AnotherApplicationInFront", {{{"op", "world.front"}, {"pid", 20}}}, true},
        WorldChangeCase{"AnApplicationQuit", {{{"op", "world.quit"}, {"pid", 30}}}, true},
        // The panel again, one pixel of its content different.
        WorldChangeCase{"APixelOfContentChanged",
                        {{{"op", "world.quit"}, {"pid", 30}},
                         {{"op", "world.launch"},
                          {"app", windowApp(31, "panel2", {70, 5, 25, 30},
                                            pngWithDot(25, 30, GREEN, 3, 4, RED))}}},
                        true},
        WorldChangeCase{"AWindowOpenedOffTheDisplay",
                        {{{"op", "world.launch"},
                          {"app", windowApp(40, "far", {120, 5, 20, 20}, png(20, 20, RED))}}},
                        false},
        WorldChangeCase{"ADisplayAdded",
                        {{{"op", "world.displays"}, {"change", {{"id", 6}, {"online", true}}}}},
                        false},
        WorldChangeCase{
            "TheDisplayMoved",
            {{{"op", "world.displays"}, {"change", {{"id", 5}, {"bounds", {5, 0, 100, 50}}}}}},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompactFrames, ARequestThatCannotBeReadGetsNoFrames) {
    load(sceneWorld());
    const int64_t s = start({{"width", 100}, {"height", 50}});
    std::string trailing = framesRequest(s) + "x";
    for (const std::string& request : {trailing, std::string(1, '\x0c')}) {
        auto decoded = platform::sim::decodeCompactFrames(sim_->handleCompact(request, Peer{77}));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->frames.empty());
        EXPECT_EQ(decoded->rest, json::object());
    }
    // The stream itself still has its first frame to give.
    auto frames = byWire(s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(statusOf(frames[0]), 0);
}

TEST_F(CompactFrames, TheStopAndTheAudioRideInTheRestOfTheAnswer) {
    json w = sceneWorld();
    w["audio"] = {{"playing", {{{"pid", 10}, {"hz", 440}, {"amplitude", 0.5}}}}};
    load(w);
    const int64_t s = start({{"width", 100},
                             {"height", 50},
                             {"capturesAudio", true},
                             {"sampleRate", 48000},
                             {"channelCount", 2}});
    auto first =
        platform::sim::decodeCompactFrames(sim_->handleCompact(framesRequest(s), Peer{77}));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->rest.contains("audio")) << first->rest;
    ASSERT_EQ(ask({{"op", proto::OP_WORLD_CAPTURE},
                   {"stopWithError", {{"domain", "d"}, {"code", -7}}}})["ok"],
              true);
    auto stopped =
        platform::sim::decodeCompactFrames(sim_->handleCompact(framesRequest(s), Peer{77}));
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->frames.empty());
    EXPECT_EQ(stopped->rest["stopped"]["code"], -7) << stopped->rest;
}

// One frame of one pixel in the compact form, without the rest.
std::string onePixelFrame(uint64_t format, uint8_t planar = 0, int64_t lock = 0) {
    wire::Writer w(false);
    w.varint(1);
    w.u8(wire::FRAME_HAS_IMAGE);
    w.varint(format);
    w.u8(planar);
    w.varint(1);
    w.varint(1);
    w.varint(4);
    w.svarint(lock);
    w.bytes("");
    w.bytes(std::string(4, '\xff'));
    return w.take();
}

TEST(CompactFramesDecoding, APayloadOutOfShapeIsRefused) {
    constexpr uint32_t BGRA = platform::PIXEL_FORMAT_BGRA;
    const std::string good = onePixelFrame(BGRA);
    std::string whole = good;
    whole += '\x00';  // no rest
    ASSERT_TRUE(platform::sim::decodeCompactFrames(whole));
    EXPECT_EQ(platform::sim::decodeCompactFrames(whole)->frames.size(), 1u);
    // The edges of each field's range are taken.
    for (const std::string& edge :
         {onePixelFrame(UINT32_MAX), onePixelFrame(BGRA, 1), onePixelFrame(BGRA, 0, INT32_MIN),
          onePixelFrame(BGRA, 0, INT32_MAX)}) {
        auto decoded = platform::sim::decodeCompactFrames(edge + '\x00');
        ASSERT_TRUE(decoded) << proto::hexEncode(edge);
        const platform::PixelBuffer& b = *decoded->frames.at(0).imageBuffer;
        EXPECT_TRUE(b.pixelFormatType == UINT32_MAX || b.planar || b.lockResult == INT32_MIN ||
                    b.lockResult == INT32_MAX)
            << proto::hexEncode(edge);
    }
    for (const std::string& bad :
         {good, whole + "x", onePixelFrame(uint64_t{UINT32_MAX} + 1) + '\x00',
          onePixelFrame(BGRA, 2) + '\x00', onePixelFrame(BGRA, 0, int64_t{INT32_MIN} - 1) + '\x00',
          onePixelFrame(BGRA, 0, int64_t{INT32_MAX} + 1) + '\x00', std::string("\x01\x04", 2),
          std::string("\x05", 1), std::string("\x01\x01\x05", 3),
          std::string("\x00\x05"
                      "[1,2]",
                      7)})
        EXPECT_FALSE(platform::sim::decodeCompactFrames(bad)) << proto::hexEncode(bad);
}

// Two polls of one stream under way at once: the one that ends second compares with what the
// first showed, so the same change is never delivered twice.
TEST_F(CompactFrames, APollThatEndsSecondComparesWithTheFirst) {
    load(sceneWorld());
    const int64_t s = start({{"width", 100}, {"height", 50}});
    for (int change = 0; change < 2; ++change) {
        SCOPED_TRACE(change);
        if (change == 1) {
            ASSERT_EQ(ask(setOp("editor-w", {{"AXPosition", {{"point", {14, 10}}}}}))["ok"], true);
        }
        FramePoll first = sim_->withWorld([&](World& w) { return w.capture().beginFrames(w, s); });
        FramePoll second = sim_->withWorld([&](World& w) { return w.capture().beginFrames(w, s); });
        ASSERT_TRUE(first.scene && second.scene);
        CaptureWorld::compose(first);
        CaptureWorld::compose(second);
        sim_->withWorld([&](World& w) { w.capture().finishFrames(first); });
        sim_->withWorld([&](World& w) { w.capture().finishFrames(second); });
        ASSERT_EQ(first.answer.frames.size(), 1u);
        ASSERT_EQ(second.answer.frames.size(), 1u);
        EXPECT_TRUE(first.answer.frames[0].image.has_value());
        EXPECT_FALSE(second.answer.frames[0].image.has_value());
        EXPECT_EQ(second.answer
                      .toJSON()["frames"][0]["attachments"][0]["dict"][platform::FRAME_INFO_STATUS],
                  1);
    }
}

}  // namespace
}  // namespace trel::sim
