// ptt-monitor --mic as the desktop application runs it, against trel-sim: the audio pipe on
// descriptor 3, the "mic …" lines on standard output, "mic-stop" and the end of standard input.
// The simulated Mac's microphone plays a tone; holds come from its keyboard.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base64.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::tests::support::Child;
using trel::tests::support::SimProcess;

constexpr uint64_t FN = 0x800000, CONTROL = 0x40001;
// Chunk times come from two clocks read one exchange apart: on a loaded machine they wander a
// little from the exact 85.333 ms steps (the in-process tests check them exactly).
constexpr double JITTER_MS = 15;

json world(const std::string& transport = "built-in", const json& amplitude = 0.5) {
    return {{"permissions", {{"accessibility", true}, {"input", true}, {"microphone", 3}}},
            {"eventSource", {{"tapCreation", "permission"}}},
            {"audio",
             {{"defaultInput", 73},
              {"devices",
               {{{"id", 73},
                 {"transport", transport},
                 {"rate", 48000},
                 {"channels", 2},
                 {"tone", {{"hz", 440}, {"amplitude", amplitude}}}}}}}}};
}

class PttMicE2E : public ::testing::Test {
  protected:
    void start(const json& w = world()) {
        auto sim = SimProcess::start(w.dump());
        ASSERT_TRUE(sim.ok()) << sim.error().describe();
        sim_ = std::move(sim).value();
    }
    void SetUp() override { start(); }

    void control(const json& request) {
        auto r = sim_->control().command(request);
        ASSERT_TRUE(r.ok()) << r.error().describe();
    }
    void keys(uint64_t flags, int keyCode) {
        control({{"op", "world.event"}, {"type", 12}, {"keyCode", keyCode}, {"flags", flags}});
    }
    void holdDown() {
        keys(FN, 63);
        keys(FN | CONTROL, 59);
    }
    void holdUp() {
        keys(FN, 59);
        keys(0, 63);
    }

    std::unique_ptr<Child> monitor(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"ptt-monitor", "--mic"};
        all.insert(all.end(), args.begin(), args.end());
        auto child = sim_->startTrelAxWithAudioPipe(all);
        EXPECT_TRUE(child.ok()) << child.error().describe();
        if (!child.ok()) return nullptr;
        auto line = (*child)->readLine(15);
        EXPECT_EQ(line, "ready hb=10 tapmax=600 trigger=fn-control") << (*child)->errorText();
        return std::move(child).value();
    }
    // Reads standard output until a line matching `pattern` comes (alternatives split by "|",
    // each exact or, ending in "*", a prefix); the lines before it are kept.
    static bool matches(const std::string& line, const std::string& pattern) {
        for (size_t at = 0;;) {
            const size_t bar = pattern.find('|', at);
            const std::string alt = pattern.substr(at, bar == std::string::npos ? bar : bar - at);
            if (!alt.empty() && alt.back() == '*'
                    ? line.rfind(alt.substr(0, alt.size() - 1), 0) == 0
                    : line == alt)
                return true;
            if (bar == std::string::npos) return false;
            at = bar + 1;
        }
    }
    std::optional<std::string> until(Child& c, const std::string& pattern, double seconds = 10) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!unread_.empty()) {
            std::string l = unread_.front();
            unread_.erase(unread_.begin());
            seen_.push_back(l);
            if (matches(l, pattern)) return l;
        }
        while (std::chrono::steady_clock::now() < end) {
            auto l = c.readLine(0.2);
            if (!l) continue;
            seen_.push_back(*l);
            if (matches(*l, pattern)) return l;
        }
        return std::nullopt;
    }
    // `n` lines from the audio pipe, within a deadline.
    std::vector<std::string> audio(Child& c, size_t n, double seconds = 10) {
        std::vector<std::string> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (got.size() < n) {
            size_t nl;
            while (got.size() < n && (nl = audioText_.find('\n')) != std::string::npos) {
                got.push_back(audioText_.substr(0, nl));
                audioText_.erase(0, nl + 1);
            }
            if (got.size() == n) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            pollfd p{c.audioFd(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 200))) <= 0) {
                // Keeps standard output flowing; until() reads these first.
                if (auto l = c.readLine(0)) unread_.push_back(*l);
                continue;
            }
            char buf[65536];
            const ssize_t r = ::read(c.audioFd(), buf, sizeof buf);
            if (r <= 0) break;
            audioText_.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    std::unique_ptr<SimProcess> sim_;
    std::vector<std::string> seen_, unread_;
    std::string audioText_;
};

TEST_F(PttMicE2E, AHoldStreamsChunksOnDescriptor3) {
    auto m = monitor({});
    ASSERT_TRUE(m);
    ASSERT_TRUE(until(*m, "mic-timing warmed launch *"));
    holdDown();
    ASSERT_TRUE(until(*m, "mic on"));
    EXPECT_TRUE(until(*m, "mic-format 48000/2 layout=0x0 vp=0 mix=own warm"));
    EXPECT_TRUE(until(*m, "mic-timing started warm *"));
    EXPECT_TRUE(until(*m, "mic-timing first warm *"));
    auto lines = audio(*m, 6);
    ASSERT_EQ(lines.size(), 6u);
    auto isChunk = [](const std::string& l) {
        if (l.size() != 4 + 13 + 1 + 7 + 1 + 5464 || l.rfind("mic ", 0) != 0) return false;
        for (size_t i = 4; i < 17; ++i)
            if (!std::isdigit(static_cast<unsigned char>(l[i]))) return false;
        if (l.substr(17, 3) != " 0." || l[25] != ' ') return false;
        for (size_t i = 26; i < l.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(l[i])) && l[i] != '+' && l[i] != '/' &&
                !(l[i] == '=' && i + 2 >= l.size()))
                return false;
        return true;
    };
    double previous = 0;
    for (const auto& l : lines) {
        EXPECT_TRUE(isChunk(l)) << l.substr(0, 40);
        const double endAt = std::stod(l.substr(4, 13));
        if (previous > 0) {
            EXPECT_NEAR(endAt - previous, 2048 / 24.0, JITTER_MS);
        }
        previous = endAt;
        // A tone of amplitude 0.5 has an RMS near 0.354.
        EXPECT_NEAR(std::stod(l.substr(18, 7)), 0.3536, 0.02);
    }
    // The newest chunk ended within a second of now.
    const double nowMs = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    EXPECT_NEAR(previous, nowMs, 1000);
    ASSERT_TRUE(m->writeLine("  mic-stop\t"));
    EXPECT_TRUE(until(*m, "mic off stopped-by-app"));
    EXPECT_TRUE(until(*m, "mic-timing warmed after-stopped-by-app *"));
    holdUp();
    EXPECT_TRUE(until(*m, "up"));
}

TEST_F(PttMicE2E, TheEndOfInputStopsOnlyTheMicrophone) {
    auto m = monitor({});
    ASSERT_TRUE(m);
    holdDown();
    ASSERT_TRUE(until(*m, "mic-timing started *"));
    m->closeStdin();
    EXPECT_TRUE(until(*m, "mic off stdin-closed"));
    holdUp();
    EXPECT_TRUE(until(*m, "up"));
    EXPECT_TRUE(m->running());
}

TEST_F(PttMicE2E, AClosedAudioPipeLeavesCaptureRunning) {
    auto m = monitor({"--mic-linger-ms=200", "--mic-tap-ms=0"});
    ASSERT_TRUE(m);
    holdDown();
    ASSERT_EQ(audio(*m, 2).size(), 2u);
    m->closeAudio();
    // Writes now fail (no SIGPIPE death); the hold and the capture go on to their linger stop.
    ASSERT_TRUE(until(*m, "mic-timing first *"));
    holdUp();
    EXPECT_TRUE(until(*m, "up"));
    EXPECT_TRUE(until(*m, "mic off linger"));
    EXPECT_TRUE(m->running());
    holdDown();
    EXPECT_TRUE(until(*m, "mic-timing started warm *"));
    EXPECT_TRUE(m->running());
}

TEST_F(PttMicE2E, AReaderThatStopsReadingNeverHoldsUpTheKeyMonitor) {
    auto m = monitor({});
    ASSERT_TRUE(m);
    holdDown();
    ASSERT_TRUE(until(*m, "mic-timing first *"));
    // Nobody reads descriptor 3 until the pipe is about full (how many bytes fit depends on how
    // the lines fall into its pages) and the writer waits on it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int queued = 0;
    while (queued < 10 * 5490 && std::chrono::steady_clock::now() < end) {
        if (auto l = m->readLine(0.05)) unread_.push_back(*l);
        ASSERT_EQ(::ioctl(m->audioFd(), FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 10 * 5490);
    holdUp();
    EXPECT_TRUE(until(*m, "up", 2));
    // What was accepted arrives whole and in order once the reader reads again.
    auto lines = audio(*m, 10);
    ASSERT_EQ(lines.size(), 10u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NEAR(std::stod(lines[i].substr(4, 13)) - std::stod(lines[i - 1].substr(4, 13)),
                    2048 / 24.0, JITTER_MS);
}

TEST_F(PttMicE2E, ABluetoothHeadsetIsNotUsed) {
    start(world("bluetooth"));
    auto m = monitor({});
    ASSERT_TRUE(m);
    holdDown();
    EXPECT_TRUE(until(*m, "mic unavailable bluetooth"));
    holdUp();
    EXPECT_TRUE(until(*m, "up"));
    for (const auto& l : seen_) EXPECT_EQ(l.rfind("mic-timing", 0), std::string::npos) << l;
    pollfd p{m->audioFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// The two channels of the microphone at different levels: the line carries their average, a
// 440 Hz sine whose amplitude is the mean of the two (libsamplerate passes 440 Hz unchanged on
// the way to 24 kHz). One channel alone, or the sum, would give another level.
struct LevelCase {
    const char* name;
    json amplitudes;   // left, right
    double amplitude;  // of the mono mix
};

class PttMicChannelLevels : public PttMicE2E, public ::testing::WithParamInterface<LevelCase> {
  protected:
    void SetUp() override {}
};

TEST_P(PttMicChannelLevels, TheLineCarriesTheAverageOfTheChannels) {
    const LevelCase& c = GetParam();
    start(world("built-in", c.amplitudes));
    auto m = monitor({});
    ASSERT_TRUE(m);
    holdDown();
    ASSERT_TRUE(until(*m, "mic on"));
    auto lines = audio(*m, 4);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) {
        ASSERT_GT(l.size(), 26u);
        // 2048 samples are 37.5 periods: the RMS of a whole number of them, within a percent.
        EXPECT_NEAR(std::stod(l.substr(18, 7)), c.amplitude / std::sqrt(2.0), 0.01) << c.name;
        auto bytes = trel::platform::base64Decode(l.substr(26));
        ASSERT_TRUE(bytes && bytes->size() == 4096u);
        double peak = 0;
        int crossings = 0;
        int16_t previous = 0;
        for (size_t k = 0; k < 2048; ++k) {
            int16_t v;
            std::memcpy(&v, bytes->data() + 2 * k, 2);
            peak = std::max(peak, std::fabs(v / 32767.0));
            if (k > 0 && (v < 0) != (previous < 0)) ++crossings;
            previous = v;
        }
        EXPECT_NEAR(peak, c.amplitude, 0.01) << c.name;
        // Still 440 Hz: two zero crossings a period, 75 in the chunk's 85.3 ms.
        EXPECT_NEAR(crossings, 2 * 440 * 2048 / 24000.0, 2) << c.name;
    }
    holdUp();
    EXPECT_TRUE(until(*m, "up"));
}

INSTANTIATE_TEST_SUITE_P(Levels, PttMicChannelLevels,
                         ::testing::Values(LevelCase{"equal", json::array({0.5, 0.5}), 0.5},
                                           LevelCase{"left_louder", json::array({0.6, 0.2}), 0.4},
                                           LevelCase{"left_silent", json::array({0.0, 0.7}), 0.35}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
