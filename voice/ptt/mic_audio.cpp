#include "voice/ptt/mic_audio.h"

#include <dlfcn.h>
#include <samplerate.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/base64.h"
#include "platform/clock.h"
#include "platform/services.h"
#include "voice/ptt/ptt_state.h"

namespace trel::voice {

double pttMicEndEpochMs(const platform::AudioTime& time, uint32_t frames, double rate) {
    double nowMs = platform::clock().wallNow() * 1000.0;
    if (!time.hostTimeValid) return nowMs;
    platform::Audio& audio = platform::audio();
    const uint64_t now = audio.hostTime();
    // Where reading the host clock takes a while, its instant is best matched by the middle.
    nowMs = (nowMs + platform::clock().wallNow() * 1000.0) / 2;
    // A host time in the future gives a negative age.
    const double age = now >= time.hostTime ? audio.secondsForHostTime(now - time.hostTime)
                                            : -audio.secondsForHostTime(time.hostTime - now);
    return nowMs - age * 1000.0 + static_cast<double>(frames) / rate * 1000.0;
}

std::optional<std::vector<float>> pttMicMixToMono(const platform::AudioBuffer& b) {
    const size_t n = b.frames;
    const uint32_t channels = std::max<uint32_t>(b.channels, 1);
    if (b.samples.size() < n * channels) return std::nullopt;
    if (channels == 1) return std::vector<float>(b.samples.begin(), b.samples.begin() + n);
    std::vector<float> mono(n);
    const float scale = 1.0f / static_cast<float>(channels);
    if (b.interleaved) {
        const float* p = b.samples.data();
        for (size_t i = 0; i < n; ++i, p += channels) {
            float sum = 0;
            for (uint32_t c = 0; c < channels; ++c) sum += p[c];
            mono[i] = scale * sum;
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            float sum = 0;
            for (uint32_t c = 0; c < channels; ++c) sum += b.samples[c * n + i];
            mono[i] = scale * sum;
        }
    }
    return mono;
}

std::string pttBase64(std::span<const uint8_t> in) {
    return platform::base64Encode(
        std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
}

PttMicChunk pttMicEncode(std::span<const float> samples, double endAt) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    double sum = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        float v = samples[i];
        v = std::isnan(v) ? 1.0f : std::fmin(1.0f, std::fmax(-1.0f, v));
        const auto s = static_cast<int16_t>(v < 0 ? v * 32768.0f : v * 32767.0f);
        const auto u = static_cast<uint16_t>(s);
        bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        sum += static_cast<double>(v * v);
    }
    PttMicChunk c;
    c.endAt = endAt;
    c.rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
    c.b64 = pttBase64(bytes);
    c.ms = static_cast<double>(samples.size()) / voice::PTT_MIC_RATE * 1000.0;
    return c;
}

std::string pttMicChunkLine(const PttMicChunk& chunk) {
    char head[64];
    const int n = std::snprintf(head, sizeof head, "mic %.0f %.5f ", chunk.endAt, chunk.rms);
    std::string line;
    line.reserve(static_cast<size_t>(n) + chunk.b64.size() + 1);
    line.append(head, static_cast<size_t>(n));
    line += chunk.b64;
    line += '\n';
    return line;
}

void PttMicChunker::add(std::span<const float> samples, double endMs,
                        const std::function<void(PttMicChunk)>& chunk) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    pendingEndAt_ = endMs;
    const auto quantum = static_cast<size_t>(voice::PTT_MIC_QUANTUM);
    size_t taken = 0;
    while (pending_.size() - taken >= quantum) {
        std::span<const float> part(pending_.data() + taken, quantum);
        taken += quantum;
        const double left = static_cast<double>(pending_.size() - taken);
        chunk(pttMicEncode(part, pendingEndAt_ - left / voice::PTT_MIC_RATE * 1000.0));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
}

namespace {

// The converter is loaded on the first conversion: linked in, its library would load at every start
// of the program, and most calls of it never record.
struct SampleRateLibrary {
    decltype(&src_is_valid_ratio) isValidRatio = nullptr;
    decltype(&src_new) create = nullptr;
    decltype(&src_delete) destroy = nullptr;
    decltype(&src_process) process = nullptr;
};

const SampleRateLibrary* sampleRate() {
    static std::once_flag once;
    static SampleRateLibrary loaded;
    static bool ok = false;
    std::call_once(once, [] {
        // The major version our header describes, nothing else.
        void* lib = ::dlopen("libsamplerate.so.0", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return;
        loaded.isValidRatio =
            reinterpret_cast<decltype(&src_is_valid_ratio)>(::dlsym(lib, "src_is_valid_ratio"));
        loaded.create = reinterpret_cast<decltype(&src_new)>(::dlsym(lib, "src_new"));
        loaded.destroy = reinterpret_cast<decltype(&src_delete)>(::dlsym(lib, "src_delete"));
        loaded.process = reinterpret_cast<decltype(&src_process)>(::dlsym(lib, "src_process"));
        ok = loaded.isValidRatio != nullptr && loaded.create != nullptr &&
             loaded.destroy != nullptr && loaded.process != nullptr;
    });
    return ok ? &loaded : nullptr;
}

}  // namespace

int pttMicConverterType() {
    return SRC_SINC_MEDIUM_QUALITY;
}

std::unique_ptr<PttMicConverter> PttMicConverter::make(double inputRate) {
    if (!(inputRate > 0)) return nullptr;
    if (inputRate == voice::PTT_MIC_RATE)
        return std::unique_ptr<PttMicConverter>(new PttMicConverter(inputRate, nullptr));
    const SampleRateLibrary* lib = sampleRate();
    if (lib == nullptr || !lib->isValidRatio(voice::PTT_MIC_RATE / inputRate)) return nullptr;
    int error = 0;
    SRC_STATE* state = lib->create(pttMicConverterType(), 1, &error);
    if (!state) return nullptr;
    return std::unique_ptr<PttMicConverter>(new PttMicConverter(inputRate, state));
}

PttMicConverter::~PttMicConverter() {
    // A state exists only where the library loaded.
    if (state_) sampleRate()->destroy(static_cast<SRC_STATE*>(state_));
}

std::optional<std::vector<float>> PttMicConverter::convert(std::span<const float> mono) {
    if (!state_) return std::vector<float>(mono.begin(), mono.end());
    const double ratio = voice::PTT_MIC_RATE / inputRate_;
    std::vector<float> out(static_cast<size_t>(static_cast<double>(mono.size()) * ratio) + 64);
    size_t used = 0, made = 0;
    // One call takes the whole buffer; a second one only if the output room ran out.
    while (used < mono.size()) {
        if (made == out.size()) out.resize(out.size() * 2);
        SRC_DATA d{};
        d.data_in = mono.data() + used;
        d.input_frames = static_cast<long>(mono.size() - used);
        d.data_out = out.data() + made;
        d.output_frames = static_cast<long>(out.size() - made);
        d.src_ratio = ratio;
        d.end_of_input = 0;
        if (sampleRate()->process(static_cast<SRC_STATE*>(state_), &d) != 0) return std::nullopt;
        used += static_cast<size_t>(d.input_frames_used);
        made += static_cast<size_t>(d.output_frames_gen);
        if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
    }
    out.resize(made);
    return out;
}

}  // namespace trel::voice
