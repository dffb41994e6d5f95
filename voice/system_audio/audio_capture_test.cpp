#include "voice/system_audio/audio_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace trel::voice {
namespace {

using platform::AudioBufferData;
using platform::AudioStreamDescription;

TEST(AudioCapArgs, ReadLeftToRight) {
    struct Row {
        std::vector<std::string> args;
        double seconds;
        std::optional<std::string> out;
        std::set<pid_t> pids;
    };
    const std::vector<Row> rows = {
        {{}, 4, std::nullopt, {}},
        {{"--seconds=0.2"}, 1, std::nullopt, {}},
        {{"--seconds=30"}, 12, std::nullopt, {}},
        {{"--seconds=abc"}, 4, std::nullopt, {}},
        {{"--seconds=nan"}, 12, std::nullopt, {}},
        {{"--seconds=-inf"}, 1, std::nullopt, {}},
        {{"--seconds= 5"}, 4, std::nullopt, {}},
        {{"--seconds", "6.5"}, 6.5, std::nullopt, {}},
        {{"--seconds", "--out=/x"}, 4, "/x", {}},
        {{"--seconds"}, 4, std::nullopt, {}},
        {{"--out"}, 4, std::nullopt, {}},
        {{"--out", "/a", "--out=/b"}, 4, "/b", {}},
        {{"--out="}, 4, "", {}},
        {{"--seconds=2", "--seconds=3"}, 3, std::nullopt, {}},
        {{"--exclude-pids= 12 ,x,,34"}, 4, std::nullopt, {12, 34}},
        {{"--exclude-pids", "+5,-6", "--exclude-pids=7"}, 4, std::nullopt, {5, -6, 7}},
        {{"--exclude-pids=99999999999,3.5"}, 4, std::nullopt, {}},
        {{"--other", "5"}, 4, std::nullopt, {}},
    };
    for (const Row& r : rows) {
        AudioCapSettings s;
        readAudioCapArgs(r.args, s);
        EXPECT_DOUBLE_EQ(s.seconds, r.seconds) << ::testing::PrintToString(r.args);
        EXPECT_EQ(s.outPath, r.out) << ::testing::PrintToString(r.args);
        EXPECT_EQ(s.excludedPids, r.pids) << ::testing::PrintToString(r.args);
    }
}

template <class T>
AudioBufferData bufferOf(const std::vector<T>& values, uint32_t channels) {
    AudioBufferData b;
    b.numberChannels = channels;
    b.data = std::vector<uint8_t>(values.size() * sizeof(T));
    std::memcpy(b.data->data(), values.data(), b.data->size());
    return b;
}

AudioStreamDescription format(uint32_t flags, uint32_t bits, uint32_t channels) {
    AudioStreamDescription f;
    f.sampleRate = 48000;
    f.formatFlags = flags;
    f.bitsPerChannel = bits;
    f.channelsPerFrame = channels;
    return f;
}

constexpr uint32_t FLOAT = platform::AUDIO_FORMAT_FLAG_IS_FLOAT;
constexpr uint32_t SINT = platform::AUDIO_FORMAT_FLAG_IS_SIGNED_INTEGER;
constexpr uint32_t PLANAR = platform::AUDIO_FORMAT_FLAG_IS_NON_INTERLEAVED;

TEST(FoldToMono, FormatsAndLayouts) {
    // Interleaved float: the mean of each frame.
    EXPECT_EQ(foldToMono(format(FLOAT, 32, 2), {bufferOf<float>({0.5f, 0.1f, -1.0f, 0.0f}, 2)}),
              (std::vector<float>{0.3f, -0.5f}));
    // The remainder of a partial frame is dropped; fewer samples than channels give nothing.
    EXPECT_EQ(foldToMono(format(FLOAT, 32, 2), {bufferOf<float>({0.5f, 0.5f, 1.0f}, 2)}).size(),
              1u);
    EXPECT_TRUE(foldToMono(format(FLOAT, 32, 2), {bufferOf<float>({0.5f}, 2)}).empty());
    // Interleaved 16-bit: scaled by 1/32768.
    EXPECT_EQ(foldToMono(format(SINT, 16, 1), {bufferOf<int16_t>({16384, -32768}, 1)}),
              (std::vector<float>{0.5f, -1.0f}));
    // Planar: each buffer a channel, summed and divided by the number of buffers.
    EXPECT_EQ(foldToMono(format(FLOAT | PLANAR, 32, 2),
                         {bufferOf<float>({0.2f, 0.4f}, 1), bufferOf<float>({0.6f}, 1)}),
              (std::vector<float>{0.4f, 0.2f}));
    EXPECT_EQ(foldToMono(format(SINT | PLANAR, 16, 2),
                         {bufferOf<int16_t>({16384}, 1), bufferOf<int16_t>({0}, 1)}),
              (std::vector<float>{0.25f}));
    // A planar buffer without data adds nothing but still counts.
    AudioBufferData empty;
    EXPECT_EQ(foldToMono(format(FLOAT | PLANAR, 32, 2), {bufferOf<float>({0.8f}, 1), empty}),
              (std::vector<float>{0.4f}));
    // Other formats yield nothing.
    EXPECT_TRUE(foldToMono(format(SINT, 32, 1), {bufferOf<int32_t>({5}, 1)}).empty());
    EXPECT_TRUE(foldToMono(format(FLOAT, 64, 1), {bufferOf<double>({0.5}, 1)}).empty());
    EXPECT_TRUE(foldToMono(format(FLOAT, 32, 1), {empty}).empty());
}

TEST(ResampleLinear, RatesAndInterpolation) {
    const std::vector<float> in = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(resampleLinear(in, 24000.5, 24000), in);
    EXPECT_EQ(resampleLinear(in, 0, 24000), in);
    EXPECT_EQ(resampleLinear({}, 48000, 24000), std::vector<float>{});
    EXPECT_EQ(resampleLinear(in, 48000, 24000), (std::vector<float>{0, 2, 4, 6}));
    EXPECT_EQ(resampleLinear({0, 1}, 12000, 24000), (std::vector<float>{0, 0.5f, 1, 1}));
    EXPECT_EQ(resampleLinear({0.5f}, 96000, 24000), (std::vector<float>{0.5f}));
    // A tiny claimed rate cannot make an endless output.
    EXPECT_EQ(resampleLinear({0, 1}, 0.0001, 24000).size(), AUDIOCAP_MAX_OUTPUT_SAMPLES);
}

TEST(MonoWav16, HeaderAndSampleRule) {
    const std::string wav = monoWav16({1.5f, -1.5f, 0.5f, NAN, -1.0f, 1.0f}, 24000);
    ASSERT_EQ(wav.size(), 44u + 12u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, wav.data() + at, 4);
        return v;
    };
    auto s16 = [&](size_t at) {
        int16_t v;
        std::memcpy(&v, wav.data() + at, 2);
        return v;
    };
    EXPECT_EQ(u32(4), 36u + 12u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(s16(20), 1);
    EXPECT_EQ(s16(22), 1);
    EXPECT_EQ(u32(24), 24000u);
    EXPECT_EQ(u32(28), 48000u);
    EXPECT_EQ(s16(32), 2);
    EXPECT_EQ(s16(34), 16);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 12u);
    EXPECT_EQ(s16(44), 32767);
    EXPECT_EQ(s16(46), -32767);
    EXPECT_EQ(s16(48), 16383);
    EXPECT_EQ(s16(50), 32767);
    EXPECT_EQ(s16(52), -32767);
    EXPECT_EQ(s16(54), 32767);
    EXPECT_EQ(monoWav16({}, 24000).size(), 44u);
}

TEST(MonoWav16, WrittenOwnerOnlyAndNothingLeftOnFailure) {
    char dir[] = "/tmp/trel-wav-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string path = std::string(dir) + "/out.wav";
    ASSERT_TRUE(writeMonoWav16({0.25f}, 24000, path).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 46);
    auto failed = writeMonoWav16({0.25f}, 24000, std::string(dir) + "/missing/out.wav");
    EXPECT_FALSE(failed.ok());
    ::unlink(path.c_str());
    EXPECT_EQ(::rmdir(dir), 0) << "something was left behind";
}

platform::AudioSampleBuffer audioSample(std::vector<float> values, uint32_t channels, double rate) {
    platform::AudioSampleBuffer s;
    s.format = format(FLOAT, 32, channels);
    s.format->sampleRate = rate;
    s.buffers = {bufferOf<float>(values, channels)};
    return s;
}

TEST(SystemAudioSink, TakesWhatReadsAndKeepsTheFirstError) {
    using Type = platform::StreamOutputType;
    SystemAudioSink sink(5);
    sink.didOutputAudioSampleBuffer(audioSample({0.1f, 0.2f}, 1, 48000), Type::Audio);
    sink.didOutputAudioSampleBuffer(audioSample({0.9f}, 1, 48000), Type::Screen);
    auto invalid = audioSample({0.9f}, 1, 48000);
    invalid.valid = false;
    sink.didOutputAudioSampleBuffer(invalid, Type::Audio);
    auto notReady = audioSample({0.9f}, 1, 48000);
    notReady.dataReady = false;
    sink.didOutputAudioSampleBuffer(notReady, Type::Audio);
    auto noFormat = audioSample({0.9f}, 1, 48000);
    noFormat.format.reset();
    sink.didOutputAudioSampleBuffer(noFormat, Type::Audio);
    auto sizeFails = audioSample({0.9f}, 1, 48000);
    sizeFails.sizeStatus = -50;
    sink.didOutputAudioSampleBuffer(sizeFails, Type::Audio);
    auto sizeZero = audioSample({0.9f}, 1, 48000);
    sizeZero.sizeOverride = 0;
    sink.didOutputAudioSampleBuffer(sizeZero, Type::Audio);
    auto fetchFails = audioSample({0.9f}, 1, 48000);
    fetchFails.listStatus = -12731;
    sink.didOutputAudioSampleBuffer(fetchFails, Type::Audio);
    // A size query may answer -12735 and still lead to the fetch.
    auto sizeQuery = audioSample({0.3f}, 1, 0);
    sizeQuery.sizeStatus = platform::AUDIO_BUFFER_LIST_SIZE_QUERY_STATUS;
    sink.didOutputAudioSampleBuffer(sizeQuery, Type::Audio);
    // Beyond maxSamples the rest is dropped.
    sink.didOutputAudioSampleBuffer(audioSample({0.4f, 0.5f, 0.6f}, 1, 44100), Type::Audio);
    sink.didOutputAudioSampleBuffer(audioSample({0.7f}, 1, 32000), Type::Audio);
    sink.didStopWithError({"d", 1, "first"});
    sink.didStopWithError({"d", 2, "second"});
    auto taken = sink.take();
    EXPECT_EQ(taken.samples, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    EXPECT_EQ(taken.detectedSampleRate, 32000);
    EXPECT_EQ(taken.streamError, "first");
}

TEST(SystemAudioSink, RateWithoutOneIs24k) {
    SystemAudioSink sink(10);
    sink.didOutputAudioSampleBuffer(audioSample({0.1f}, 1, 0), platform::StreamOutputType::Audio);
    EXPECT_EQ(sink.take().detectedSampleRate, 24000);
}

}  // namespace
}  // namespace trel::voice
