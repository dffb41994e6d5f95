#include "voice/system_audio/audio_capture.h"

#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "platform/device_services.h"
#include "platform/posix/state_dir.h"
#include "platform/services.h"
#include "voice/system_audio/audio_stats.h"

namespace trel::voice {

using nlohmann::json;

namespace {

constexpr int64_t MIN_MACOS_MAJOR = 13;

// One completion handed from a framework queue to the waiting main thread.
template <class T>
class Handoff {
  public:
    void put(T value) {
        std::lock_guard<std::mutex> lock(m_);
        if (value_) return;
        value_ = std::move(value);
        cv_.notify_all();
    }
    // The value, or none when none came within `seconds`.
    std::optional<T> wait(double seconds) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                     [&] { return value_.has_value(); });
        return value_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

void fail(std::string_view error, std::string_view message) {
    cli::printJSON({{"ok", false}, {"error", error}, {"message", message}});
}

std::string trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::optional<int32_t> parseInt32(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i == text.size()) return std::nullopt;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

void addPids(const std::string& list, std::set<pid_t>& pids) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string piece = list.substr(start, comma - start);
        if (!piece.empty())
            if (auto pid = parseInt32(trimmed(piece))) pids.insert(*pid);
        start = comma + 1;
    }
}

double clampedSeconds(double v) {
    if (std::isnan(v)) return AUDIOCAP_MAX_SECONDS;
    return std::clamp(v, AUDIOCAP_MIN_SECONDS, AUDIOCAP_MAX_SECONDS);
}

template <class Sample>
Sample sampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    Sample s;
    std::memcpy(&s, bytes.data() + index * sizeof(Sample), sizeof(Sample));
    return s;
}

template <class Sample>
std::vector<float> fold(const platform::AudioStreamDescription& f,
                        const std::vector<platform::AudioBufferData>& buffers, float scale) {
    std::vector<float> out;
    if (buffers.empty()) return out;
    const uint32_t channels = std::max<uint32_t>(f.channelsPerFrame, 1);
    if (f.formatFlags & platform::AUDIO_FORMAT_FLAG_IS_NON_INTERLEAVED) {
        const size_t frames = buffers[0].data ? buffers[0].data->size() / sizeof(Sample) : 0;
        if (frames == 0) return out;
        out.assign(frames, 0.0f);
        const float share = scale / static_cast<float>(std::max<size_t>(buffers.size(), 1));
        for (const auto& b : buffers) {
            if (!b.data) continue;
            const size_t count = std::min(frames, b.data->size() / sizeof(Sample));
            for (size_t i = 0; i < count; ++i)
                out[i] += static_cast<float>(sampleAt<Sample>(*b.data, i)) * share;
        }
        return out;
    }
    const auto& first = buffers[0];
    if (!first.data) return out;
    const size_t count = first.data->size() / sizeof(Sample);
    if (count < channels) return out;
    const size_t frames = count / channels;
    out.resize(frames);
    const float share = scale / static_cast<float>(channels);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c)
            sum += static_cast<float>(sampleAt<Sample>(*first.data, i * channels + c));
        out[i] = sum * share;
    }
    return out;
}

}  // namespace

std::optional<double> parseWholeDouble(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const unsigned char c0 = static_cast<unsigned char>(text[0]);
    if (std::isspace(c0)) return std::nullopt;
    // The C locale's syntax, whatever the process's locale says.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const double v = strtod_l(text.c_str(), &end, posix);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

void readAudioCapArgs(const std::vector<std::string>& args, AudioCapSettings& s) {
    auto value = [](const std::string& a, std::string_view prefix) -> std::optional<std::string> {
        if (a.size() < prefix.size() || a.compare(0, prefix.size(), prefix) != 0)
            return std::nullopt;
        return a.substr(prefix.size());
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (auto v = value(a, "--seconds=")) {
            if (auto d = parseWholeDouble(*v)) s.seconds = clampedSeconds(*d);
        } else if (a == "--seconds") {
            if (hasNext)
                if (auto d = parseWholeDouble(args[i + 1])) {
                    s.seconds = clampedSeconds(*d);
                    ++i;
                }
        } else if (auto v = value(a, "--out=")) {
            s.outPath = *v;
        } else if (a == "--out") {
            if (hasNext) s.outPath = args[++i];
        } else if (auto v = value(a, "--exclude-pids=")) {
            addPids(*v, s.excludedPids);
        } else if (a == "--exclude-pids") {
            if (hasNext) addPids(args[++i], s.excludedPids);
        }
    }
}

std::vector<float> foldToMono(const platform::AudioStreamDescription& f,
                              const std::vector<platform::AudioBufferData>& buffers) {
    if ((f.formatFlags & platform::AUDIO_FORMAT_FLAG_IS_FLOAT) && f.bitsPerChannel == 32)
        return fold<float>(f, buffers, 1.0f);
    if ((f.formatFlags & platform::AUDIO_FORMAT_FLAG_IS_SIGNED_INTEGER) && f.bitsPerChannel == 16)
        return fold<int16_t>(f, buffers, 1.0f / 32768.0f);
    return {};
}

std::vector<float> resampleLinear(const std::vector<float>& in, double fromRate, double toRate) {
    const size_t n = in.size();
    if (n == 0 || !(fromRate > 0) || std::fabs(fromRate - toRate) < 1) return in;
    const double ratio = fromRate / toRate;
    const double wanted = std::floor(static_cast<double>(n) / ratio);
    const size_t length = static_cast<size_t>(
        std::clamp(wanted, 1.0, static_cast<double>(AUDIOCAP_MAX_OUTPUT_SAMPLES)));
    std::vector<float> out(length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const size_t i0 = std::min(static_cast<size_t>(pos), n - 1);
        const size_t i1 = std::min(i0 + 1, n - 1);
        const auto f = static_cast<float>(pos - static_cast<double>(i0));
        out[i] = in[i0] * (1 - f) + in[i1] * f;
    }
    return out;
}

std::string monoWav16(const std::vector<float>& samples, int64_t sampleRate) {
    std::string out;
    out.reserve(44 + 2 * samples.size());
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    };
    auto u16 = [&](uint32_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    const auto dataBytes = static_cast<uint32_t>(2 * samples.size());
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVE";
    out += "fmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(sampleRate));
    u32(static_cast<uint32_t>(sampleRate * 2));
    u16(2);
    u16(16);
    out += "data";
    u32(dataBytes);
    for (float x : samples) {
        int32_t v = 32767;
        if (!(x >= 1.0f) && !std::isnan(x)) v = static_cast<int32_t>(std::max(x, -1.0f) * 32767.0f);
        u16(static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v))));
    }
    return out;
}

Result<void> writeMonoWav16(const std::vector<float>& samples, int64_t sampleRate,
                            const std::string& path) {
    return platform::posix::atomicWriteFile(path, monoWav16(samples, sampleRate));
}

void SystemAudioSink::didOutputAudioSampleBuffer(const platform::AudioSampleBuffer& sample,
                                                 platform::StreamOutputType type) {
    if (type != platform::StreamOutputType::Audio || !sample.valid || !sample.dataReady ||
        !sample.format)
        return;
    const platform::AudioStreamDescription& format = *sample.format;
    size_t size = 0;
    const int32_t sizeStatus = sample.audioBufferListSizeNeeded(
        platform::AUDIO_BUFFER_LIST_ASSURE_16_BYTE_ALIGNMENT, size);
    if ((sizeStatus != 0 && sizeStatus != platform::AUDIO_BUFFER_LIST_SIZE_QUERY_STATUS) ||
        size == 0)
        return;
    std::vector<platform::AudioBufferData> buffers;
    if (sample.audioBufferList(size, platform::AUDIO_BUFFER_LIST_ASSURE_16_BYTE_ALIGNMENT,
                               buffers) != 0)
        return;
    std::vector<float> mono = foldToMono(format, buffers);
    if (mono.empty()) return;
    std::lock_guard<std::mutex> lock(lock_);
    detectedSampleRate_ = format.sampleRate > 0 ? format.sampleRate : AUDIOCAP_RATE;
    const int64_t room = maxSamples_ - static_cast<int64_t>(samples_.size());
    if (room <= 0) return;
    const size_t take = std::min(mono.size(), static_cast<size_t>(room));
    samples_.insert(samples_.end(), mono.begin(), mono.begin() + static_cast<ptrdiff_t>(take));
}

void SystemAudioSink::didStopWithError(const platform::CaptureError& error) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!streamError_) streamError_ = error.message;
}

SystemAudioSink::Taken SystemAudioSink::take() {
    std::lock_guard<std::mutex> lock(lock_);
    return Taken{samples_, detectedSampleRate_, streamError_};
}

void runAudioCap(const std::vector<std::string>& args) {
    if (platform::systemSettings().operatingSystemVersion().major < MIN_MACOS_MAJOR)
        return fail("macos_13_required", "System audio capture requires macOS 13 or later.");
    AudioCapSettings settings;
    settings.excludedPids.insert(::getpid());
    readAudioCapArgs(args, settings);

    using ContentAnswer =
        std::pair<std::optional<platform::ShareableContent>, std::optional<platform::CaptureError>>;
    auto content = std::make_shared<Handoff<ContentAnswer>>();
    platform::screenCapture().getShareableContent(
        false, false,
        [content](std::optional<platform::ShareableContent> c,
                  std::optional<platform::CaptureError> e) {
            content->put({std::move(c), std::move(e)});
        });
    auto answer = content->wait(AUDIOCAP_CONTENT_WAIT_S);
    if (!answer) return fail("sck_timeout", "Timed out waiting for ScreenCaptureKit content.");
    if (answer->second) return fail("screen_recording_required", answer->second->message);
    if (!answer->first)
        return fail("screen_recording_required",
                    "Screen Recording permission is required to capture system audio.");
    const platform::ShareableContent& shareable = *answer->first;
    if (shareable.displays.empty())
        return fail("no_display", "No display available for ScreenCaptureKit audio capture.");
    const uint32_t mainID = platform::displays().mainDisplayID();
    auto display = std::find_if(shareable.displays.begin(), shareable.displays.end(),
                                [&](const auto& d) { return d.displayID == mainID; });
    if (display == shareable.displays.end()) display = shareable.displays.begin();

    platform::ContentFilter filter;
    filter.display = *display;
    for (const auto& app : shareable.applications)
        if (settings.excludedPids.count(app.processID)) filter.excludingApplications.push_back(app);
    platform::StreamConfiguration config;
    config.width = 2;
    config.height = 2;
    config.minimumFrameIntervalValue = 1;
    config.minimumFrameIntervalTimescale = 1;
    config.showsCursor = false;
    config.queueDepth = 2;
    platform::StreamAudioSettings audio;
    audio.capturesAudio = true;
    audio.excludesCurrentProcessAudio = true;
    audio.sampleRate = static_cast<int64_t>(AUDIOCAP_RATE);
    audio.channelCount = 1;

    const auto maxSamples = static_cast<int64_t>(std::max(settings.seconds + 1, 1.0) *
                                                 static_cast<double>(AUDIOCAP_SAMPLES_PER_SECOND));
    auto sink = std::make_shared<SystemAudioSink>(maxSamples);
    auto queue = platform::makeSerialQueue("ai.trel.audiocap.queue", platform::QoS::UserInitiated);
    auto stream = platform::systemAudioCapture().makeStream(filter, config, audio, sink);
    if (!stream) return fail("stream_output_failed", "The capture stream could not be created.");
    if (auto e = stream->addStreamOutput(sink, platform::StreamOutputType::Audio, queue))
        return fail("stream_output_failed", e->message);

    using StartAnswer = std::optional<platform::CaptureError>;
    auto started = std::make_shared<Handoff<StartAnswer>>();
    stream->startCapture([started](StartAnswer e) { started->put(std::move(e)); });
    auto start = started->wait(AUDIOCAP_START_WAIT_S);
    if (!start) return fail("start_failed", "Timed out starting system audio capture.");
    if (*start) return fail("start_failed", (*start)->message);

    std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));

    auto stopped = std::make_shared<Handoff<bool>>();
    stream->stopCapture([stopped](StartAnswer) { stopped->put(true); });
    (void)stopped->wait(AUDIOCAP_STOP_WAIT_S);
    // Samples still queued behind the stop are part of the recording.
    queue->sync([] {});

    SystemAudioSink::Taken taken = sink->take();
    if (taken.streamError && taken.samples.empty()) return fail("stream_error", *taken.streamError);
    std::vector<float> mono =
        resampleLinear(taken.samples, taken.detectedSampleRate, AUDIOCAP_RATE);
    json result = analyzeAudioStats(mono, AUDIOCAP_RATE);
    result["ok"] = true;
    if (settings.outPath && !settings.outPath->empty()) {
        auto written = writeMonoWav16(mono, static_cast<int64_t>(AUDIOCAP_RATE), *settings.outPath);
        if (!written) {
            const auto& e = written.error();
            return fail("write_failed", e.message.empty() ? e.describe() : e.message);
        }
        result["path"] = *settings.outPath;
        result["bytes"] = static_cast<int64_t>(2 * mono.size() + 44);
    }
    cli::printJSON(result);
}

}  // namespace trel::voice
