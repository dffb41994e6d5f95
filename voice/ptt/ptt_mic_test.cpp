// The push-to-talk microphone against an in-process Mac on a manual clock: the "mic …" lines, the
// audio lines on a real pipe, and the audio path's steps. The simulated engine's audio thread
// pulls what the world captured as the test moves the clock; waits have deadlines.
#include <fcntl.h>
#include <poll.h>
#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/codec.h"
#include "platform/testing/in_process_mac.h"
#include "tests/support/case_names.h"
#include "voice/ptt/mic_audio.h"
#include "voice/ptt/ptt_mic.h"
#include "voice/ptt/ptt_output.h"
#include "voice/ptt/ptt_state.h"

namespace trel::voice {

class PttMicTestAccess {
  public:
    static void pressed(double pressAt) {
        PttMic::shared().sync([&] { PttMic::shared().pressed(pressAt, 0); });
    }
    static std::vector<double> ringEnds() {
        std::vector<double> ends;
        PttMic::shared().sync([&] {
            for (const auto& c : PttMic::shared().ring_) ends.push_back(c.endAt);
        });
        return ends;
    }
    static uint64_t generation() {
        uint64_t g = 0;
        PttMic::shared().sync([&] { g = PttMic::shared().generation_; });
        return g;
    }
    static void chunk(uint64_t generation, std::vector<float> samples, double endMs) {
        PttMic::shared().sync([&] {
            PttMic::shared().chunk(generation, "cold", endMs - 1, std::move(samples), endMs);
        });
    }
};

namespace {

using nlohmann::json;
using platform::testing::InProcessMac;
using platform::testing::ManualClock;

constexpr double WALL_START_S = 1.7e9;
constexpr double CHUNK_MS = 2048.0 / 24.0;

// The rule for one sample, written out as plainly as it is stated.
int16_t int16Of(float v) {
    if (std::isnan(v)) v = 1.0f;
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    return static_cast<int16_t>(v < 0 ? v * 32768.0f : v * 32767.0f);
}

std::string expectedLine(const std::vector<float>& s, size_t from, double endAt) {
    std::string bytes;
    double sum = 0;
    for (size_t i = from; i < from + 2048; ++i) {
        const uint16_t u = static_cast<uint16_t>(int16Of(s[i]));
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
        float v = std::isnan(s[i]) ? 1.0f : std::fmin(1.0f, std::fmax(-1.0f, s[i]));
        sum += static_cast<double>(v * v);
    }
    char head[64];
    std::snprintf(head, sizeof head, "mic %.0f %.5f ", endAt, std::sqrt(sum / 2048));
    return head + platform::sim::base64Encode(bytes) + "\n";
}

class MicWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pipe's reader closes first at the end: the writer's last writes must fail quietly.
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        PttMicWriter::shared().useDescriptor(writeEnd_);
        voice::pttMicEnabled = true;
        voice::pttMicLingerMs = 15000;
        voice::pttMicTapMs = 350;
        setPttLineWriters(
            [this](std::string_view l) {
                std::lock_guard<std::mutex> lock(m_);
                out_.emplace_back(l);
                grew_.notify_all();
            },
            [](std::string_view) {});
    }
    void TearDown() override {
        PttMic::shared().resetForTests();
        // Unread lines may block the writer on a full pipe: closing the reader ends that.
        if (readEnd_ >= 0) ::close(readEnd_);
        readEnd_ = -1;
        PttMicWriter::shared().drain();
        PttMicWriter::shared().useDescriptor(-1);
        setPttLineWriters(nullptr, nullptr);
        voice::pttMicEnabled = false;
        voice::pttMicLingerMs = 5000;
        voice::pttMicTapMs = 350;
        mac_.reset();
        if (readEnd_ >= 0) ::close(readEnd_);
        if (writeEnd_ >= 0) ::close(writeEnd_);
    }

    static json device(double rate = 24000, int channels = 1) {
        return {{"id", 73}, {"transport", "built-in"}, {"rate", rate}, {"channels", channels}};
    }
    void startWorld(const json& audio, int microphone = 3) {
        json world = {{"permissions", {{"microphone", microphone}}}, {"audio", audio}};
        auto mac = InProcessMac::fromJSON(world.dump(), {&clock_});
        ASSERT_TRUE(mac.ok()) << mac.error().describe();
        mac_ = std::move(mac).value();
    }
    void startWorld() { startWorld({{"defaultInput", 73}, {"devices", {device()}}}); }
    void audio(const json& change) {
        json r = change;
        r["op"] = "world.audio";
        ASSERT_EQ(mac_->control(r).value("ok", false), true);
    }

    // The standard-output lines so far, once the microphone's queue has done its work.
    std::vector<std::string> lines() {
        PttMic::shared().sync([] {});
        std::lock_guard<std::mutex> lock(m_);
        return out_;
    }
    std::vector<std::string> takeLines() {
        auto l = lines();
        std::lock_guard<std::mutex> lock(m_);
        out_.clear();
        return l;
    }
    // Waits for a line, up to a deadline; true when it came.
    bool waitLine(const std::string& line, double seconds = 10) {
        std::unique_lock<std::mutex> lock(m_);
        return grew_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return std::find(out_.begin(), out_.end(), line) != out_.end();
        });
    }
    // `n` audio lines from the pipe, each within a deadline.
    std::vector<std::string> audioLines(size_t n, double seconds = 10) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < n) {
            size_t nl;
            while ((nl = pipeText_.find('\n')) != std::string::npos && got.size() < n) {
                got.push_back(pipeText_.substr(0, nl + 1));
                pipeText_.erase(0, nl + 1);
            }
            if (got.size() == n) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{readEnd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[65536];
            const ssize_t r = ::read(readEnd_, buf, sizeof buf);
            if (r <= 0) break;
            pipeText_.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // Whatever reached the pipe so far, once every accepted line was written.
    std::string pipeNow() {
        PttMic::shared().sync([] {});
        PttMicWriter::shared().drain();
        for (;;) {
            pollfd p{readEnd_, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            char buf[65536];
            const ssize_t r = ::read(readEnd_, buf, sizeof buf);
            if (r <= 0) break;
            pipeText_.append(buf, static_cast<size_t>(r));
        }
        std::string all;
        all.swap(pipeText_);
        return all;
    }
    double wallMs() { return clock_.wallNow() * 1000.0; }
    // A press, once the microphone's queue has acted on it.
    void press() {
        PttMic::shared().press();
        PttMic::shared().sync([] {});
    }

    ManualClock clock_{1000.0, WALL_START_S};
    std::unique_ptr<InProcessMac> mac_;
    std::mutex m_;
    std::condition_variable grew_;
    std::vector<std::string> out_;
    int readEnd_ = -1, writeEnd_ = -1;
    std::string pipeText_;
};

// ---- eligibility ----------------------------------------------------------------------------

struct EligibilityCase {
    std::string name;
    json audio;
    int microphone;
    std::string line;  // what a press prints
};

void PrintTo(const EligibilityCase& c, std::ostream* os) {
    *os << c.name;
}

class MicEligibility : public MicWorld, public ::testing::WithParamInterface<EligibilityCase> {};

TEST_P(MicEligibility, APressTellsWhetherTheMicrophoneCanBeUsed) {
    startWorld(GetParam().audio, GetParam().microphone);
    EXPECT_EQ(pttMicIneligible().value_or("eligible"),
              GetParam().line == "mic on" ? "eligible" : GetParam().line.substr(16));
    PttMic::shared().press();
    auto l = lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], GetParam().line);
}

json withTransport(const json& transport, const json& extra = json::object()) {
    json d = {{"id", 73}, {"rate", 24000}, {"channels", 1}, {"transport", transport}};
    json a = {{"defaultInput", 73}, {"devices", {d}}};
    a.update(extra);
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicEligibility,
    ::testing::Values(
        EligibilityCase{"built_in", withTransport("built-in"), 3, "mic on"},
        EligibilityCase{"not_authorized", withTransport("built-in"), 2,
                        "mic unavailable not-authorized"},
        EligibilityCase{"not_determined", withTransport("built-in"), 0,
                        "mic unavailable not-authorized"},
        EligibilityCase{"no_default_input", withTransport("usb", {{"defaultInput", 0}}), 3,
                        "mic unavailable no-input"},
        EligibilityCase{"default_input_unreadable",
                        withTransport("usb", {{"defaultInput", "unreadable"}}), 3,
                        "mic unavailable no-input"},
        EligibilityCase{"bluetooth", withTransport("bluetooth"), 3, "mic unavailable bluetooth"},
        EligibilityCase{"bluetooth_le", withTransport("bluetooth-le"), 3,
                        "mic unavailable bluetooth"},
        EligibilityCase{"lid_closed", withTransport("built-in", {{"clamshell", true}}), 3,
                        "mic unavailable lid-closed"},
        EligibilityCase{"lid_open", withTransport("built-in", {{"clamshell", false}}), 3, "mic on"},
        EligibilityCase{"lid_unreadable", withTransport("built-in", {{"clamshell", "unreadable"}}),
                        3, "mic on"},
        EligibilityCase{"usb_with_lid_closed", withTransport("usb", {{"clamshell", true}}), 3,
                        "mic on"},
        EligibilityCase{"aggregate", withTransport("aggregate"), 3, "mic unavailable virtual"},
        EligibilityCase{"virtual", withTransport("virtual"), 3, "mic unavailable virtual"},
        EligibilityCase{"transport_unreadable", withTransport("unreadable"), 3, "mic on"}),
    tests::support::CaseName());

// ---- the capture's life ---------------------------------------------------------------------

TEST_F(MicWorld, AWarmEngineStartsAtThePressAndReportsItsTimings) {
    startWorld();
    PttMic::shared().prewarm("launch");
    EXPECT_EQ(takeLines(), std::vector<std::string>{"mic-timing warmed launch 0"});
    clock_.advance(0.010);
    press();
    EXPECT_EQ(takeLines(), (std::vector<std::string>{"mic on",
                                                     "mic-format 24000/1 layout=0x0 vp=0 "
                                                     "mix=own warm",
                                                     "mic-timing started warm 0"}));
    clock_.advance(0.050);
    // The first buffer (1024 frames) started at the press.
    EXPECT_TRUE(waitLine("mic-timing first warm 0")) << testing::PrintToString(lines());
}

TEST_F(MicWorld, NoPrewarmWithoutAuthorisationAndTheRetryWarmsOnceItCan) {
    startWorld({{"defaultInput", 73}, {"devices", {device()}}}, 2);
    PttMic::shared().prewarm("launch");
    PttMic::shared().sync([] { PttMic::shared().retryPrewarmNow(); });
    EXPECT_EQ(lines(), std::vector<std::string>{});
    ASSERT_EQ(mac_->control({{"op", "world.permissions"}, {"permissions", {{"microphone", 3}}}})
                  .value("ok", false),
              true);
    PttMic::shared().sync([] { PttMic::shared().retryPrewarmNow(); });
    PttMic::shared().sync([] { PttMic::shared().retryPrewarmNow(); });
    EXPECT_EQ(lines(), std::vector<std::string>{"mic-timing warmed retry 0"});
}

struct UnusableCase {
    std::string name;
    json devicePatch;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
    *os << c.name;
}

class MicPrewarmUnusable : public MicWorld, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(MicPrewarmUnusable, NoEngineIsWarmedWithoutAUsableFormat) {
    json d = device();
    d.update(GetParam().devicePatch);
    startWorld({{"defaultInput", 73}, {"devices", {d}}});
    PttMic::shared().prewarm("launch");
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, MicPrewarmUnusable,
                         ::testing::Values(UnusableCase{"rate_zero", {{"rate", 0}}},
                                           UnusableCase{"no_channels", {{"channels", 0}}}),
                         tests::support::CaseName());

TEST_F(MicWorld, AnotherInputDeviceSincePrewarmMakesTheStartCold) {
    json other = device(48000, 2);
    other["id"] = 74;
    other["layout"] = 0x650002;
    startWorld({{"defaultInput", 73},
                {"devices", {device(), other}},
                {"engine", {{"voiceProcessing", true}}}});
    PttMic::shared().prewarm("launch");
    PttMic::shared().sync([] {});
    audio({{"defaultInput", 74}});
    press();
    auto l = lines();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[2], "mic-format 48000/2 layout=0x650002 vp=1 mix=own cold");
    EXPECT_EQ(l[3], "mic-timing started cold 0");
}

struct FailureCase {
    std::string name;
    json audio;
    std::vector<std::string> lines;  // after "mic on"
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class MicStartFailures : public MicWorld, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MicStartFailures, AFailedStartSaysWhyAndTheNextPressTriesAgain) {
    startWorld(GetParam().audio);
    press();
    std::vector<std::string> want = {"mic on"};
    want.insert(want.end(), GetParam().lines.begin(), GetParam().lines.end());
    EXPECT_EQ(takeLines(), want);
    PttMic::shared().release();
    press();
    EXPECT_EQ(takeLines(), want);
}

json faulty(const json& devicePatch, const json& engine = json::object()) {
    json d = {{"id", 73}, {"rate", 24000}, {"channels", 1}};
    if (devicePatch.is_object()) d.update(devicePatch);
    json a = {{"defaultInput", 73}, {"devices", {d}}};
    if (engine.is_object() && !engine.empty()) a["engine"] = engine;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicStartFailures,
    ::testing::Values(
        FailureCase{"rate_zero", faulty({{"rate", 0}}), {"mic failed no-format"}},
        FailureCase{"no_channels", faulty({{"channels", 0}}), {"mic failed no-format"}},
        FailureCase{"unknown_device",
                    {{"defaultInput", 99}, {"devices", json::array()}},
                    {"mic failed no-format"}},
        FailureCase{
            "rate_beyond_the_converter", faulty({{"rate", 50}}), {"mic failed no-converter"}},
        FailureCase{"start_error",
                    faulty({}, {{"startError", -10868}}),
                    {"mic-format 24000/1 layout=0x0 vp=0 mix=own cold", "mic failed -10868"}},
        FailureCase{"prepare_error",
                    faulty({}, {{"prepareError", -10875}}),
                    {"mic-format 24000/1 layout=0x0 vp=0 mix=own cold", "mic failed -10875"}}),
    tests::support::CaseName());

TEST_F(MicWorld, ATapStopsAtOnceAndWarmsAgain) {
    startWorld();
    press();
    clock_.advance(0.2);
    PttMic::shared().release();
    auto l = lines();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "mic off tap");
    EXPECT_EQ(l.back(), "mic-timing warmed after-tap 0");
}

TEST_F(MicWorld, WithoutATapRuleAShortHoldLingersAndTheLingerEnds) {
    voice::pttMicTapMs = 0;
    voice::pttMicLingerMs = 0;
    startWorld();
    press();
    clock_.advance(0.05);
    PttMic::shared().release();
    EXPECT_TRUE(waitLine("mic off linger")) << testing::PrintToString(lines());
    EXPECT_TRUE(waitLine("mic-timing warmed after-linger 0"));
}

TEST_F(MicWorld, APressWhileLingeringKeepsTheEngine) {
    startWorld();
    press();
    clock_.advance(2);
    // The first buffer's timing line comes from the audio thread: taken before the next press.
    ASSERT_TRUE(waitLine("mic-timing first cold 0")) << testing::PrintToString(lines());
    PttMic::shared().release();
    takeLines();
    press();
    EXPECT_EQ(takeLines(), std::vector<std::string>{"mic on"});
    PttMic::shared().cancel("cancel");
    EXPECT_EQ(takeLines(),
              (std::vector<std::string>{"mic off cancel", "mic-timing warmed after-cancel 0"}));
}

TEST_F(MicWorld, AnIneligiblePressStopsALingeringEngine) {
    startWorld();
    press();
    clock_.advance(1);
    // The audio thread's first-buffer line, taken before the press under test.
    ASSERT_TRUE(waitLine("mic-timing first cold 0")) << testing::PrintToString(lines());
    PttMic::shared().release();
    audio({{"devices", {withTransport("bluetooth")["devices"][0]}}});
    takeLines();
    press();
    EXPECT_EQ(takeLines(),
              (std::vector<std::string>{"mic unavailable bluetooth", "mic off ineligible"}));
}

TEST_F(MicWorld, ACancelWithoutAnEngineIsSilent) {
    startWorld();
    PttMic::shared().cancel("stdin-closed");
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(MicWorld, WithoutTheMicrophoneEnabledHoldsDoNothing) {
    voice::pttMicEnabled = false;
    startWorld();
    PttMic::shared().prewarm("launch");
    press();
    PttMic::shared().release();
    EXPECT_EQ(lines(), std::vector<std::string>{});
}

struct ConfigCase {
    std::string name;
    bool streaming;
    bool becomesBluetooth;
    std::vector<std::string> lines;
};

void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class MicConfigChange : public MicWorld, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(MicConfigChange, TheEngineIsReplacedOrStopped) {
    startWorld();
    press();
    clock_.advance(1);
    ASSERT_TRUE(waitLine("mic-timing first cold 0"));
    if (!GetParam().streaming) PttMic::shared().release();
    takeLines();
    json change = {{"configChange", true}};
    if (GetParam().becomesBluetooth) change["devices"] = {withTransport("bluetooth")["devices"][0]};
    audio(change);
    for (const auto& l : GetParam().lines) ASSERT_TRUE(waitLine(l)) << l;
    EXPECT_EQ(takeLines(), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicConfigChange,
    ::testing::Values(ConfigCase{"while_streaming",
                                 true,
                                 false,
                                 {"mic-format 24000/1 layout=0x0 vp=0 mix=own config-change",
                                  "mic-timing started config-change 1000"}},
                      ConfigCase{
                          "while_lingering",
                          false,
                          false,
                          {"mic off config-change", "mic-timing warmed after-config-change 0"}},
                      ConfigCase{"streaming_onto_bluetooth", true, true, {"mic failed bluetooth"}}),
    tests::support::CaseName());

// ---- the audio lines ------------------------------------------------------------------------

// A WAV file the world plays, written with libsndfile as 32-bit float.
std::string writeWav(const std::string& path, int rate, int channels,
                     const std::vector<float>& frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    if (!f) return path;
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
    sf_close(f);
    return path;
}

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/ptt_mic_" + std::to_string(::getpid()) + "_" + name;
}

TEST_F(MicWorld, MonoAt24kHzReachesThePipeByteForByte) {
    std::vector<float> s(24000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.6 * std::sin(i * 0.01) + 0.5 * std::sin(i * 0.37));
    s[5] = 1.0f, s[6] = -1.0f, s[7] = 1.7f, s[8] = -3.0f;
    const std::string wav = writeWav(tempPath("mono.wav"), 24000, 1, s);
    startWorld(
        {{"defaultInput", 73}, {"devices", {{{"id", 73}, {"transport", "usb"}, {"wav", wav}}}}});
    press();
    const double startWall = wallMs();
    clock_.advance(1.0);  // eleven whole chunks (and a bit)
    auto got = audioLines(11);
    ASSERT_EQ(got.size(), 11u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expectedLine(s, i * 2048, startWall + (i + 1) * CHUNK_MS)) << i;
    EXPECT_EQ(got[0].size(), 4 + 13 + 1 + 7 + 1 + 5464 + 1u);
    ::unlink(wav.c_str());
}

TEST_F(MicWorld, StereoAt48kHzIsAveragedAndResampled) {
    const size_t frames = 48000;
    std::vector<float> st(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        st[2 * i] = static_cast<float>(0.5 * std::sin(i * 0.02));
        st[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.005));
    }
    const std::string wav = writeWav(tempPath("stereo.wav"), 48000, 2, st);
    startWorld({{"defaultInput", 73},
                {"devices", {{{"id", 73}, {"transport", "built-in"}, {"wav", wav}}}}});
    press();
    const double startWall = wallMs();
    clock_.advance(0.9);
    // The same resampler over the same buffers (2049 frames), and the chunking's arithmetic.
    const size_t bufferFrames = 2049, buffers = static_cast<size_t>(0.9 * 48000) / bufferFrames;
    int err = 0;
    SRC_STATE* src = src_new(pttMicConverterType(), 1, &err);
    ASSERT_NE(src, nullptr);
    std::vector<float> pending;
    std::vector<std::pair<double, std::vector<float>>> want;
    for (size_t b = 0; b < buffers; ++b) {
        std::vector<float> mono(bufferFrames);
        for (size_t i = 0; i < bufferFrames; ++i) {
            const size_t f = b * bufferFrames + i;
            mono[i] = 0.5f * (st[2 * f] + st[2 * f + 1]);
        }
        std::vector<float> out(bufferFrames / 2 + 64);
        SRC_DATA d{};
        d.data_in = mono.data();
        d.input_frames = static_cast<long>(mono.size());
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        d.src_ratio = 0.5;
        ASSERT_EQ(src_process(src, &d), 0);
        pending.insert(pending.end(), out.begin(), out.begin() + d.output_frames_gen);
        const double endMs = startWall + (b + 1) * bufferFrames / 48.0;
        while (pending.size() >= 2048) {
            std::vector<float> c(pending.begin(), pending.begin() + 2048);
            pending.erase(pending.begin(), pending.begin() + 2048);
            want.emplace_back(endMs - pending.size() / 24.0, std::move(c));
        }
    }
    src_delete(src);
    ASSERT_GE(want.size(), 8u);
    auto got = audioLines(want.size());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 4 + 13 + 1 + 7 + 1 + 5464 + 1u) << i;
        char endAt[32];
        std::snprintf(endAt, sizeof endAt, "%.0f", want[i].first);
        EXPECT_EQ(got[i].substr(4, 13), endAt) << i;
        auto bytes = platform::sim::base64Decode(got[i].substr(26, 5464));
        ASSERT_TRUE(bytes && bytes->size() == 4096u);
        for (size_t k = 0; k < 2048; ++k) {
            int16_t v;
            std::memcpy(&v, bytes->data() + 2 * k, 2);
            ASSERT_NEAR(v, int16Of(want[i].second[k]), 2) << i << ":" << k;
        }
    }
    // Nothing more has formed.
    EXPECT_EQ(pipeNow(), "");
    ::unlink(wav.c_str());
}

TEST_F(MicWorld, DeinterleavedBuffersWithoutValidHostTimesAreStampedNow) {
    startWorld({{"defaultInput", 73},
                {"devices",
                 {{{"id", 73},
                   {"rate", 24000},
                   {"channels", 2},
                   {"interleaved", false},
                   {"tone", {{"hz", 300}, {"amplitude", 0.5}}}}}},
                {"engine", {{"hostTimeValid", false}}}});
    press();
    clock_.advance(0.1);
    auto got = audioLines(1);
    ASSERT_EQ(got.size(), 1u);
    // Stamped at the pull: the clock's now, not the capture's end.
    char endAt[32];
    std::snprintf(endAt, sizeof endAt, "%.0f", wallMs());
    EXPECT_EQ(got[0].substr(4, 13), endAt);
    EXPECT_NE(got[0].substr(18, 7), "0.00000");
}

TEST_F(MicWorld, APressTakesFromTheRingOnlyChunksEndingAfterIt) {
    startWorld();
    press();
    const double start = wallMs();
    clock_.advance(0.5);
    ASSERT_EQ(audioLines(5).size(), 5u);
    PttMic::shared().release();
    clock_.advance(3.0);
    // Lingering: the 41 chunks of 3.5 s were made; the ring keeps those of the last two seconds.
    const double last = start + 41 * CHUNK_MS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<double> ring;
    while (std::chrono::steady_clock::now() < deadline) {
        ring = PttMicTestAccess::ringEnds();
        if (!ring.empty() && std::abs(ring.back() - last) < 0.01) break;
    }
    ASSERT_EQ(ring.size(), 24u);
    EXPECT_NEAR(ring.front(), start + 18 * CHUNK_MS, 0.01);
    EXPECT_EQ(pipeNow(), "");
    // A press 500 ms before the newest chunk's end: the six chunks ending after it are sent.
    PttMicTestAccess::pressed(last - 500);
    auto got = audioLines(6);
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        char endAt[32];
        std::snprintf(endAt, sizeof endAt, "%.0f", start + (36 + i) * CHUNK_MS);
        EXPECT_EQ(got[i].substr(4, 13), endAt) << i;
    }
    EXPECT_EQ(PttMicTestAccess::ringEnds(), std::vector<double>{});
}

TEST_F(MicWorld, LateBuffersOfAStoppedEngineAreDropped) {
    startWorld();
    press();
    const uint64_t g = PttMicTestAccess::generation();
    const double end = wallMs() + 10;
    PttMicTestAccess::chunk(g - 1, std::vector<float>(2048, 0.25f), end);
    EXPECT_EQ(pipeNow(), "");
    PttMicTestAccess::chunk(g, std::vector<float>(2048, 0.25f), end);
    EXPECT_EQ(pipeNow(), expectedLine(std::vector<float>(2048, 0.25f), 0, end));
}

TEST_F(MicWorld, AReaderThatStopsReadingLosesLinesNotCapture) {
    startWorld();
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        PttMicChunk c = pttMicEncode(std::vector<float>(2048, i / 1000.0f), 1.7e12 + i);
        sent.push_back(pttMicChunkLine(c));
        PttMicWriter::shared().write(sent.back());  // never blocks
    }
    const int64_t dropped = PttMicWriter::shared().dropped();
    EXPECT_GT(dropped, 0);
    auto got = audioLines(static_cast<size_t>(300 - dropped));
    ASSERT_EQ(got.size(), static_cast<size_t>(300 - dropped));
    // The accepted lines arrive whole and in order: the first ones as written.
    size_t at = 0;
    for (const auto& g : got) {
        while (at < sent.size() && sent[at] != g) ++at;
        ASSERT_LT(at, sent.size());
    }
    EXPECT_EQ(got[0], sent[0]);
}

// ---- the audio path's steps -----------------------------------------------------------------

struct EncodeCase {
    std::string name;
    std::vector<float> samples;
    std::vector<uint8_t> bytes;
    std::string rms;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class MicEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MicEncoding, SamplesBecomeLittleEndianInt16) {
    PttMicChunk c = pttMicEncode(GetParam().samples, 1.5);
    std::string want(GetParam().bytes.begin(), GetParam().bytes.end());
    EXPECT_EQ(c.b64, platform::sim::base64Encode(want));
    char rms[16];
    std::snprintf(rms, sizeof rms, "%.5f", c.rms);
    EXPECT_EQ(rms, GetParam().rms);
    EXPECT_EQ(c.endAt, 1.5);
    EXPECT_DOUBLE_EQ(c.ms, GetParam().samples.size() / 24.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MicEncoding,
    ::testing::Values(EncodeCase{"silence", {0, 0, 0}, {0, 0, 0, 0, 0, 0}, "0.00000"},
                      EncodeCase{"full_scale", {1.0f, -1.0f}, {0xFF, 0x7F, 0x00, 0x80}, "1.00000"},
                      EncodeCase{"clamped", {2.5f, -7.0f}, {0xFF, 0x7F, 0x00, 0x80}, "1.00000"},
                      EncodeCase{"nan_is_one", {std::nanf("")}, {0xFF, 0x7F}, "1.00000"},
                      EncodeCase{"halves", {0.5f, -0.5f}, {0xFF, 0x3F, 0x00, 0xC0}, "0.50000"},
                      EncodeCase{"truncated_toward_zero",
                                 {0.00005f, -0.00005f},
                                 {0x01, 0x00, 0xFF, 0xFF},
                                 "0.00005"},
                      EncodeCase{"nothing", {}, {}, "0.00000"}),
    tests::support::CaseName());

TEST(MicBase64, FillsWithEqualsSigns) {
    for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        std::vector<uint8_t> b(s.begin(), s.end());
        EXPECT_EQ(pttBase64(b), platform::sim::base64Encode(s)) << s;
    }
}

struct MixCase {
    std::string name;
    platform::AudioBuffer buffer;
    std::vector<float> mono;
};

void PrintTo(const MixCase& c, std::ostream* os) {
    *os << c.name;
}

class MicMonoMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(MicMonoMix, ChannelsAreAveraged) {
    auto mono = pttMicMixToMono(GetParam().buffer);
    ASSERT_TRUE(mono);
    EXPECT_EQ(*mono, GetParam().mono);
}

// GCC 12 at -O3 takes the vectors of these braced temporaries for uninitialised (a false
// -Wmaybe-uninitialized in the inlined copies).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::vector<MixCase> mixCases() {
    return {
        MixCase{"interleaved", {3, 2, true, {1, 0, 0.5f, 0.5f, -1, 0}}, {0.5f, 0.5f, -0.5f}},
        MixCase{"deinterleaved", {3, 2, false, {1, 0.5f, -1, 0, 0.5f, 0}}, {0.5f, 0.5f, -0.5f}},
        MixCase{"three_channels", {1, 3, true, {0.75f, 0.75f, 0.75f}}, {0.75f}},
        MixCase{"mono", {2, 1, true, {0.25f, -0.25f}}, {0.25f, -0.25f}},
    };
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

INSTANTIATE_TEST_SUITE_P(Cases, MicMonoMix, ::testing::ValuesIn(mixCases()),
                         tests::support::CaseName());

TEST(MicMonoMixShort, ABufferShorterThanItsFramesIsDropped) {
    EXPECT_FALSE(pttMicMixToMono({4, 2, true, {1, 2, 3}}));
}

TEST(MicConverter, EqualRatesPassUnchangedAndOthersResample) {
    auto same = PttMicConverter::make(24000);
    ASSERT_TRUE(same);
    std::vector<float> in = {0.1f, 0.2f, -0.3f};
    EXPECT_EQ(same->convert(in), in);
    auto half = PttMicConverter::make(48000);
    ASSERT_TRUE(half);
    size_t made = 0;
    for (int i = 0; i < 10; ++i) made += half->convert(std::vector<float>(4800, 0.1f))->size();
    EXPECT_NEAR(static_cast<double>(made), 24000, 200);
    EXPECT_FALSE(PttMicConverter::make(0));
    EXPECT_FALSE(PttMicConverter::make(50));
}

}  // namespace
}  // namespace trel::voice
