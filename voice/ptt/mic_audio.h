#pragma once
// The microphone's audio path, each step on its own: the buffer's end time on the wall clock,
// the mono mix, the conversion to PTT_MIC_RATE (libsamplerate; equal rates pass unchanged), the
// chunk encoding and the descriptor-3 line. Pure functions, except the converter's own state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace trel::voice {

struct PttMicChunk {
    double endAt = 0;  // epoch milliseconds at the end of the last sample
    double rms = 0;    // of the clamped samples, 0 through 1
    std::string b64;   // the samples as signed 16-bit little-endian integers
    double ms = 0;     // duration
};

// The wall-clock instant (epoch milliseconds) at which a buffer's last frame ends: now, less the
// buffer's age on the host clock, plus its length. Now when the host time is not valid.
double pttMicEndEpochMs(const platform::AudioTime& time, uint32_t frames, double rate);

// The average of the channels; a single channel as it is. None when the buffer holds too few
// samples for its frames.
std::optional<std::vector<float>> pttMicMixToMono(const platform::AudioBuffer& buffer);

// Clamp, int16 and base64 of the samples, and their RMS.
PttMicChunk pttMicEncode(std::span<const float> samples, double endAt);
// "mic %.0f %.5f <b64>\n".
std::string pttMicChunkLine(const PttMicChunk& chunk);
// Standard base64 with "=" fill, no line breaks.
std::string pttBase64(std::span<const uint8_t> bytes);

// Cuts converted samples into chunks of PTT_MIC_QUANTUM; each chunk's end time is that of the
// newest buffer less what is left after it.
class PttMicChunker {
  public:
    // Appends samples whose last one ends at `endMs`; `chunk` gets every chunk now complete.
    void add(std::span<const float> samples, double endMs,
             const std::function<void(PttMicChunk)>& chunk);
    void clear() { pending_.clear(); }
    size_t pendingSamples() const { return pending_.size(); }

  private:
    std::vector<float> pending_;
    double pendingEndAt_ = 0;
};

// The libsamplerate setting of the microphone's converter (benchmarks compare against it).
int pttMicConverterType();

// Converts mono float samples at one rate to PTT_MIC_RATE; keeps its filter state between
// buffers of one engine. Not thread-safe: one audio thread uses it.
class PttMicConverter {
  public:
    // None when no converter exists for the rate (not above 0, or a ratio the library refuses).
    static std::unique_ptr<PttMicConverter> make(double inputRate);
    ~PttMicConverter();
    PttMicConverter(const PttMicConverter&) = delete;
    PttMicConverter& operator=(const PttMicConverter&) = delete;

    // The converted samples (possibly none yet); none on a converter error.
    std::optional<std::vector<float>> convert(std::span<const float> mono);
    double inputRate() const { return inputRate_; }

  private:
    PttMicConverter(double inputRate, void* state) : inputRate_(inputRate), state_(state) {}
    double inputRate_;
    void* state_;  // the library's state; null when the rates are equal
};

}  // namespace trel::voice
