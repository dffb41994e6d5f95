// audiocap against trel-sim: what the simulated Mac plays comes through a capture stream in the
// world's format; the printed object, the WAV file and the stream's configuration are checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::SimProcess;

json world(json audio = json::object(), json capture = json::object(),
           json permissions = json::object(), const char* osVersion = "14.5") {
    if (capture.is_null()) capture = json::object();
    json p = {{"screen", true}};
    for (auto& [k, v] : permissions.items()) p[k] = v;
    json a = {{"playing", json::array({{{"pid", 10}, {"hz", 440}, {"amplitude", 0.5}}})}};
    for (auto& [k, v] : audio.items()) a[k] = v;
    return {{"apps",
             json::array({{{"pid", 10}, {"bundleId", "com.example.player"}, {"name", "Player"}}})},
            {"permissions", p},
            {"displays", json::array({{{"id", 1}, {"bounds", {0, 0, 320, 200}}, {"main", true}}})},
            {"screenCapture", capture},
            {"audio", a},
            {"clock", {{"osVersion", osVersion}}}};
}

class AudioCap : public ::testing::Test {
  protected:
    json run(const json& w, std::vector<std::string> args) {
        auto sim = SimProcess::start(w.dump());
        EXPECT_TRUE(sim.ok()) << sim.error().describe();
        if (!sim.ok()) return nullptr;
        sim_ = std::move(sim).value();
        args.insert(args.begin(), "audiocap");
        auto r = sim_->runTrelAx(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        auto parsed = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << r.out;
        return parsed;
    }
    std::string file(const char* name) { return sim_ ? sim_->dir().file(name) : std::string(); }

    std::unique_ptr<SimProcess> sim_;
};

TEST_F(AudioCap, RecordsWhatPlaysAndWritesTheFile) {
    for (const json& format :
         {json{{"rate", 48000}},
          json{{"format", "int16"}, {"interleaved", true}, {"channels", 2}, {"rate", 44100}},
          json{{"format", "float32"}, {"interleaved", true}, {"channels", 2}},
          json{{"format", "int16"}, {"channels", 2}}}) {
        auto sim = SimProcess::start(world({{"systemAudio", format}}).dump());
        ASSERT_TRUE(sim.ok());
        const std::string out = (*sim)->dir().file("rec.wav");
        auto r = (*sim)->runTrelAx({"audiocap", "--seconds", "1", "--out=" + out});
        json j = json::parse(r.out);
        EXPECT_EQ(j["ok"], true) << r.out;
        // A whole second: the stream hands over what it captured up to the stop, and the stop
        // comes a second after the start at the soonest. Later by what a busy machine adds.
        const int64_t n = j["samples"].get<int64_t>();
        EXPECT_GE(n, 24000) << format.dump();
        EXPECT_GE(j["duration_ms"].get<int64_t>(), 1000) << format.dump();
        EXPECT_LE(n, 30000) << format.dump();
        EXPECT_EQ(j["sample_rate"], 24000);
        EXPECT_NEAR(j["peak_db"].get<double>(), -6.0, 0.2) << format.dump();
        EXPECT_EQ(j["silent"], false);
        EXPECT_EQ(j["path"], out);
        EXPECT_EQ(j["bytes"], 2 * n + 44);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 2 * n + 44);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The stream was asked for audio without our own, at 24 kHz mono.
        auto start = (*sim)->control().waitFor({{"kind", "capture.start"}}, 5);
        ASSERT_TRUE(start.ok());
        const json& config = (*start)["config"];
        EXPECT_EQ(config["capturesAudio"], true);
        EXPECT_EQ(config["excludesCurrentProcessAudio"], true);
        EXPECT_EQ(config["sampleRate"], 24000);
        EXPECT_EQ(config["channelCount"], 1);
        EXPECT_EQ(config["width"], 2);
        EXPECT_EQ(config["queueDepth"], 2);
    }
}

TEST_F(AudioCap, ExcludedApplicationsAreNotHeard) {
    json j = run(world(), {"--seconds=1", "--exclude-pids= 10 ,x"});
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["silent"], true);
    EXPECT_EQ(j["peak_db"], -96.0);
    EXPECT_FALSE(j.contains("path"));
}

TEST_F(AudioCap, EmptyRecordingGivesAHeaderOnlyFile) {
    // A format the command cannot fold: nothing arrives, and no error either.
    json w = world({{"systemAudio", {{"format", "int32"}}}});
    auto sim = SimProcess::start(w.dump());
    ASSERT_TRUE(sim.ok());
    const std::string out = (*sim)->dir().file("empty.wav");
    auto r = (*sim)->runTrelAx({"audiocap", "--seconds=0.2", "--out", out});
    json expected = json::parse(R"({"ok":true,"duration_ms":0,"sample_rate":24000,"samples":0,
        "rms_db":-96.0,"peak_db":-96.0,"silent":true,"active_pct":0,"clipping_pct":0.0,"bytes":44})");
    expected["path"] = out;
    EXPECT_EQ(json::parse(r.out), expected);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 44);
}

TEST_F(AudioCap, EmptyOutWritesNothing) {
    json j = run(world(), {"--seconds=1", "--out="});
    EXPECT_EQ(j["ok"], true);
    EXPECT_FALSE(j.contains("path"));
    EXPECT_FALSE(j.contains("bytes"));
}

TEST_F(AudioCap, WriteFailedLeavesNothing) {
    json j = run(world(), {"--seconds=1", "--out=/nonexistent-trel/dir/x.wav"});
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "write_failed");
    EXPECT_NE(j["message"].get<std::string>().find("No such file"), std::string::npos) << j.dump();
}

TEST_F(AudioCap, StreamErrorOnlyWithoutSamples) {
    for (bool samples : {false, true}) {
        json w = world({{"systemAudio", {{"format", samples ? "float32" : "int32"}}}});
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok());
        auto child = (*sim)->startTrelAx({"audiocap", "--seconds=2"});
        ASSERT_TRUE(child.ok());
        ASSERT_TRUE((*sim)->control().waitFor({{"kind", "capture.start"}}, 10).ok());
        // Past the start: the stream is running (and has delivered audio when there is some).
        auto seq = (*sim)->control().lastSeq();
        ASSERT_TRUE(seq.ok());
        if (samples) {
            ASSERT_TRUE(
                (*sim)
                    ->control()
                    .command({{"op", "world.capture"},
                              {"pushAudio",
                               {{"frames", json::array({json::array({0.5}), json::array({0.5})})},
                                {"channels", 1},
                                {"rate", 24000}}}})
                    .ok());
        }
        ASSERT_TRUE((*sim)
                        ->control()
                        .command({{"op", "world.capture"},
                                  {"stopWithError",
                                   {{"code", -3805}, {"message", "The stream was stopped."}}}})
                        .ok());
        auto line = (*child)->readLine(15);
        ASSERT_TRUE(line);
        json j = json::parse(*line);
        if (samples) {
            EXPECT_EQ(j["ok"], true) << *line;
        } else {
            EXPECT_EQ(j, (json{{"ok", false},
                               {"error", "stream_error"},
                               {"message", "The stream was stopped."}}));
        }
        EXPECT_EQ((*child)->wait(10), 0);
    }
}

TEST_F(AudioCap, OnlyBuffersThatReadAreKept) {
    // The world's own audio is in a format the command skips; the pushed buffers are counted.
    auto sim = SimProcess::start(world({{"systemAudio", {{"format", "int32"}}}}).dump());
    ASSERT_TRUE(sim.ok());
    auto child = (*sim)->startTrelAx({"audiocap", "--seconds=2"});
    ASSERT_TRUE(child.ok());
    ASSERT_TRUE((*sim)->control().waitFor({{"kind", "capture.start"}}, 10).ok());
    const json stereo = json::array({0.5, 0.5});
    json frames = json::array();
    for (int i = 0; i < 100; ++i) frames.push_back(stereo);
    auto push = [&](json shape) {
        shape["frames"] = frames;
        shape["channels"] = 2;
        shape["rate"] = 24000;
        if (!shape.contains("format")) shape["format"] = "float32";
        ASSERT_TRUE(
            (*sim)->control().command({{"op", "world.capture"}, {"pushAudio", shape}}).ok());
    };
    push({{"interleaved", true}});                        // 100
    push({{"format", "int16"}, {"interleaved", false}});  // 100
    push({{"sizeStatus", -12735}});                       // 100: a size query may say so
    push({{"valid", false}});
    push({{"ready", false}});
    push({{"noFormat", true}});
    push({{"sizeStatus", -50}});
    push({{"size", 0}});
    push({{"listStatus", -12731}});
    push({{"missingData", true}, {"interleaved", true}});
    push({{"format", "float64"}});
    auto line = (*child)->readLine(15);
    ASSERT_TRUE(line);
    json j = json::parse(*line);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["samples"], 300) << *line;
    EXPECT_NEAR(j["peak_db"].get<double>(), -6.0, 0.1);
    EXPECT_EQ((*child)->wait(10), 0);
}

struct Refusal {
    const char* name;
    json world;
    json expected;
};

class AudioCapRefusal : public AudioCap, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AudioCapRefusal, Object) {
    json j = run(GetParam().world, {"--seconds=1"});
    EXPECT_EQ(j, GetParam().expected);
}

json refusal(const char* error, const char* message) {
    return {{"ok", false}, {"error", error}, {"message", message}};
}

INSTANTIATE_TEST_SUITE_P(
    Failures, AudioCapRefusal,
    ::testing::Values(
        Refusal{"old_system", world({}, {}, {}, "12.7"),
                refusal("macos_13_required", "System audio capture requires macOS 13 or later.")},
        Refusal{"no_permission", world({}, {}, {{"screen", false}}),
                refusal("screen_recording_required",
                        "The user declined TCCs for application, window, display capture")},
        Refusal{"content_never", world({}, {{"content", "never"}}),
                refusal("sck_timeout", "Timed out waiting for ScreenCaptureKit content.")},
        Refusal{"output_throws",
                world({}, {{"output", {{"code", -3802}, {"message", "No output."}}}}),
                refusal("stream_output_failed", "No output.")},
        Refusal{"start_fails", world({}, {{"start", {{"code", -3801}, {"message", "Declined."}}}}),
                refusal("start_failed", "Declined.")},
        Refusal{"start_never", world({}, {{"start", "never"}}),
                refusal("start_failed", "Timed out starting system audio capture.")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
