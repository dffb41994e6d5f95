#include "voice/ptt/ptt_mic.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <thread>

#include "cli/lines.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/services.h"
#include "voice/ptt/ptt_output.h"
#include "voice/ptt/ptt_state.h"

namespace trel::voice {
namespace {

// The tap asks for about 42.7 ms of input per buffer.
constexpr double TAP_BUFFER_SECONDS = 0.0427;
constexpr uint32_t TAP_MIN_FRAMES = 256;
constexpr int AUDIO_PIPE_FD = 3;

bool onlySpaces(char c) {
    return c == ' ' || c == '\t';
}

std::string trimmed(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && onlySpaces(s[a])) ++a;
    while (b > a && onlySpaces(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

double monotonicMs() {
    return platform::clock().now() * 1000.0;
}

}  // namespace

double pttMicEpochMs() {
    return platform::clock().wallNow() * 1000.0;
}

std::optional<uint32_t> pttMicU32(uint32_t object, uint32_t selector) {
    return platform::audio().propertyU32(object, selector);
}

std::optional<std::string> pttMicIneligible() {
    if (platform::permissions().audioCaptureAuthorizationStatus() !=
        static_cast<int64_t>(platform::AuthorizationStatus::Authorized))
        return "not-authorized";
    auto device =
        pttMicU32(platform::AUDIO_OBJECT_SYSTEM, platform::AUDIO_PROPERTY_DEFAULT_INPUT_DEVICE);
    if (!device || *device == 0) return "no-input";
    auto transport = pttMicU32(*device, platform::AUDIO_PROPERTY_TRANSPORT_TYPE);
    if (!transport) return std::nullopt;
    switch (*transport) {
        case platform::AUDIO_TRANSPORT_BLUETOOTH:
        case platform::AUDIO_TRANSPORT_BLUETOOTH_LE:
            return "bluetooth";
        case platform::AUDIO_TRANSPORT_BUILT_IN:
            if (platform::audio().registryBool("IOPMrootDomain", "AppleClamshellState") == true)
                return "lid-closed";
            return std::nullopt;
        case platform::AUDIO_TRANSPORT_AGGREGATE:
        case platform::AUDIO_TRANSPORT_VIRTUAL:
            return "virtual";
        default:
            return std::nullopt;
    }
}

void pttMicReadCommands() {
    // A closed audio pipe must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([] {
        // Bounded: a line that never ends is dropped, not kept.
        cli::BoundedLineReader reader;
        cli::readLinesFrom(STDIN_FILENO, reader, [](std::string_view line, bool oversized) {
            if (!oversized && trimmed(line) == "mic-stop")
                PttMic::shared().cancel("stopped-by-app");
        });
        PttMic::shared().cancel("stdin-closed");
    }).detach();
}

// ---- the writer -------------------------------------------------------------------------------

PttMicWriter& PttMicWriter::shared() {
    static PttMicWriter* writer = new PttMicWriter();  // never destroyed: its thread may write
    return *writer;
}

PttMicWriter::PttMicWriter() : queue_(platform::makeThreadQueue("trel.ptt.mic.write")) {}

bool PttMicWriter::available() const {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (fd_ >= 0) return true;
    }
    return platform::inheritedDescriptorIsOpen(AUDIO_PIPE_FD);
}

void PttMicWriter::write(std::string line) {
    if (!available()) return;
    int fd;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (backlog_ >= voice::PTT_MIC_WRITE_BACKLOG) {
            ++dropped_;
            return;
        }
        ++backlog_;
        fd = fd_ >= 0 ? fd_ : AUDIO_PIPE_FD;
    }
    queue_->async([this, fd, line = std::move(line)] {
        size_t off = 0;
        while (off < line.size()) {
            const ssize_t n = ::write(fd, line.data() + off, line.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n < 1) break;  // the rest of the line is abandoned
            off += static_cast<size_t>(n);
        }
        std::lock_guard<std::mutex> lock(lock_);
        --backlog_;
    });
}

int64_t PttMicWriter::dropped() const {
    std::lock_guard<std::mutex> lock(lock_);
    return dropped_;
}

void PttMicWriter::useDescriptor(int fd) {
    std::lock_guard<std::mutex> lock(lock_);
    fd_ = fd;
    dropped_ = 0;
}

void PttMicWriter::drain() {
    queue_->sync([] {});
}

// ---- the microphone ---------------------------------------------------------------------------

PttMic::PttMic()
    : queue_(platform::makeSerialQueue("trel.ptt.mic", platform::QoS::UserInitiated)) {}

PttMic& PttMic::shared() {
    // Never destroyed: the audio thread and the timers may still reach it at exit.
    static std::shared_ptr<PttMic>* mic = new std::shared_ptr<PttMic>(std::make_shared<PttMic>());
    return **mic;
}

void PttMic::prewarm(const std::string& reason) {
    if (!voice::pttMicEnabled) return;
    std::weak_ptr<PttMic> weak = weak_from_this();
    queue_->async([weak, reason] {
        if (auto s = weak.lock()) s->prewarmNow(reason);
    });
    armPrewarmRetry();
}

void PttMic::press() {
    if (!voice::pttMicEnabled) return;
    const double pressAt = pttMicEpochMs();
    const double pressMono = monotonicMs();
    std::weak_ptr<PttMic> weak = weak_from_this();
    if (auto word = pttMicIneligible()) {
        pttPrint("mic unavailable " + *word);
        queue_->async([weak] {
            if (auto s = weak.lock()) s->stop("ineligible");
        });
        return;
    }
    pttPrint("mic on");
    queue_->async([weak, pressAt, pressMono] {
        if (auto s = weak.lock()) s->pressed(pressAt, pressMono);
    });
}

void PttMic::pressed(double pressAt, double pressMono) {
    if (linger_) linger_->cancel();
    linger_.reset();
    downAt_ = keepFrom_ = pressAt;
    downMonoMs_ = pressMono;
    streaming_ = true;
    for (const auto& c : ring_)
        if (c.endAt > pressAt) writeChunk(c);
    ring_.clear();
    if (!engine_) start("cold");
}

void PttMic::release() {
    if (!voice::pttMicEnabled) return;
    const double releaseMono = monotonicMs();
    std::weak_ptr<PttMic> weak = weak_from_this();
    queue_->async([weak, releaseMono] {
        auto s = weak.lock();
        if (!s || (!s->streaming_ && !s->engine_)) return;
        s->streaming_ = false;
        s->ring_.clear();
        if (s->downAt_ > 0 && releaseMono - s->downMonoMs_ < voice::pttMicTapMs)
            s->stop("tap");
        else
            s->armLinger();
    });
}

void PttMic::cancel(std::string_view reason) {
    std::weak_ptr<PttMic> weak = weak_from_this();
    queue_->async([weak, reason = std::string(reason)] {
        if (auto s = weak.lock()) s->stop(reason);
    });
}

void PttMic::armLinger() {
    if (linger_) linger_->cancel();
    const uint64_t generation = generation_;
    std::weak_ptr<PttMic> weak = weak_from_this();
    linger_ = platform::TimerSource::create(*queue_, voice::pttMicLingerMs / 1000.0, 0,
                                            [weak, generation] {
                                                auto s = weak.lock();
                                                if (!s) return;
                                                if (s->generation_ == generation && !s->streaming_)
                                                    s->stop("linger");
                                            });
}

void PttMic::stop(const std::string& reason) {
    if (linger_) linger_->cancel();
    linger_.reset();
    ++generation_;
    streaming_ = false;
    ring_.clear();
    chunker_.clear();
    downAt_ = 0;
    if (!engine_) return;
    dropEngine();
    pttPrint("mic off " + reason);
    prewarmNow("after-" + reason);
}

void PttMic::dropEngine() {
    configObserver_.reset();
    firstPending_ = false;
    if (!engine_) return;
    engine_->removeTap();
    engine_->stop();
    engine_.reset();
    converter_.reset();
}

void PttMic::prewarmNow(const std::string& reason) {
    if (engine_ || warm_ || pttMicIneligible()) return;
    const double t0 = monotonicMs();
    const uint32_t device =
        pttMicU32(platform::AUDIO_OBJECT_SYSTEM, platform::AUDIO_PROPERTY_DEFAULT_INPUT_DEVICE)
            .value_or(0);
    auto engine = platform::audio().makeEngine();
    const platform::AudioFormat f = engine->inputFormat();
    if (!(f.sampleRate > 0) || f.channels == 0) return;
    engine->prepare();
    warm_ = std::move(engine);
    warmDevice_ = device;
    pttPrint("mic-timing warmed " + reason + " " +
             std::to_string(std::llround(monotonicMs() - t0)));
}

void PttMic::armPrewarmRetry() {
    std::weak_ptr<PttMic> weak = weak_from_this();
    if (prewarmRetry_) prewarmRetry_->cancel();
    prewarmRetry_ = platform::TimerSource::create(*queue_, voice::PTT_MIC_PREWARM_RETRY_S,
                                                  voice::PTT_MIC_PREWARM_RETRY_S, [weak] {
                                                      if (auto s = weak.lock())
                                                          s->retryPrewarmNow();
                                                  });
}

void PttMic::retryPrewarmNow() {
    if (!engine_ && !warm_) prewarmNow("retry");
}

void PttMic::emitTiming(const std::string& event, const std::string& mode, double at) {
    const std::string value = downAt_ > 0 ? std::to_string(std::llround(at - downAt_)) : "-";
    pttPrint("mic-timing " + event + " " + mode + " " + value);
}

void PttMic::start(const std::string& how) {
    if (auto word = pttMicIneligible()) {
        pttPrint("mic failed " + *word);
        streaming_ = false;
        return;
    }
    std::unique_ptr<platform::AudioEngine> engine;
    std::string mode = how;
    if (how == "cold" && warm_) {
        engine = std::move(warm_);
        auto device =
            pttMicU32(platform::AUDIO_OBJECT_SYSTEM, platform::AUDIO_PROPERTY_DEFAULT_INPUT_DEVICE);
        if (!device || *device == 0 || *device != warmDevice_) {
            // Prepared for another device: its input unit would capture the wrong one.
            engine->reset();
            engine = platform::audio().makeEngine();
            mode = "cold";
        } else {
            mode = "warm";
        }
    } else {
        engine = platform::audio().makeEngine();
    }
    const platform::AudioFormat in = engine->inputFormat();
    if (!(in.sampleRate > 0) || in.channels == 0) {
        pttPrint("mic failed no-format");
        streaming_ = false;
        return;
    }
    std::shared_ptr<PttMicConverter> converter = PttMicConverter::make(in.sampleRate);
    if (!converter) {
        pttPrint("mic failed no-converter");
        streaming_ = false;
        return;
    }
    pttPrint(pttFormat("mic-format %lld/%u layout=0x%X vp=%d mix=own %s",
                       static_cast<long long>(in.sampleRate), in.channels, in.layoutTag,
                       engine->voiceProcessingEnabled() ? 1 : 0, mode.c_str()));
    const auto frames = std::max(
        TAP_MIN_FRAMES, static_cast<uint32_t>(std::floor(in.sampleRate * TAP_BUFFER_SECONDS)));
    std::weak_ptr<PttMic> weak = weak_from_this();
    const uint64_t generation = generation_;
    const double rate = in.sampleRate;
    // The audio thread: touches nothing of the microphone's state, only what it captured here.
    engine->installTap(
        frames, [weak, converter, generation, mode, rate](const platform::AudioBuffer& buffer,
                                                          const platform::AudioTime& time) {
            auto s = weak.lock();
            if (!s) return;
            const double endMs = pttMicEndEpochMs(time, buffer.frames, rate);
            auto mono = pttMicMixToMono(buffer);
            if (!mono) return;
            auto samples = converter->convert(*mono);
            if (!samples) return;
            const double startMs = endMs - static_cast<double>(buffer.frames) / rate * 1000.0;
            s->queue_->async(
                [weak, generation, mode, startMs, endMs, samples = std::move(*samples)]() mutable {
                    if (auto m = weak.lock())
                        m->chunk(generation, mode, startMs, std::move(samples), endMs);
                });
        });
    engine->prepare();
    if (const int32_t error = engine->start(); error != 0) {
        engine->removeTap();
        pttPrint("mic failed " + std::to_string(error));
        streaming_ = false;
        return;
    }
    engine_ = std::move(engine);
    converter_ = std::move(converter);
    chunker_.clear();
    firstPending_ = true;
    emitTiming("started", mode, pttMicEpochMs());
    const uint64_t serial = ++engineSerial_;
    configObserver_ = engine_->observeConfigurationChange([weak, serial] {
        auto s = weak.lock();
        if (!s) return;
        s->queue_->async([weak, serial] {
            if (auto m = weak.lock()) m->configurationChanged(serial);
        });
    });
}

void PttMic::configurationChanged(uint64_t serial) {
    if (!engine_ || serial != engineSerial_) return;
    if (!streaming_) return stop("config-change");
    if (auto word = pttMicIneligible()) {
        dropEngine();
        streaming_ = false;
        pttPrint("mic failed " + *word);
        return;
    }
    dropEngine();
    // The old engine's buffers still in flight must not mix with the new one's.
    ++generation_;
    start("config-change");
}

void PttMic::chunk(uint64_t generation, const std::string& mode, double startMs,
                   std::vector<float> samples, double endMs) {
    if (generation != generation_) return;
    if (firstPending_) {
        firstPending_ = false;
        emitTiming("first", mode, startMs);
    }
    chunker_.add(samples, endMs, [this](PttMicChunk c) {
        if (streaming_) {
            if (c.endAt > keepFrom_) writeChunk(c);
            return;
        }
        const double chunkEnd = c.endAt;
        ring_.push_back(std::move(c));
        while (!ring_.empty() && chunkEnd - voice::PTT_MIC_RING_MS >= ring_.front().endAt)
            ring_.erase(ring_.begin());
    });
}

void PttMic::writeChunk(const PttMicChunk& c) {
    PttMicWriter::shared().write(pttMicChunkLine(c));
}

void PttMic::sync(const std::function<void()>& f) {
    queue_->sync(f);
}

void PttMic::resetForTests() {
    queue_->sync([this] {
        if (prewarmRetry_) prewarmRetry_->cancel();
        prewarmRetry_.reset();
        if (linger_) linger_->cancel();
        linger_.reset();
        dropEngine();
        warm_.reset();
        warmDevice_ = 0;
        ++generation_;
        streaming_ = false;
        ring_.clear();
        chunker_.clear();
        downAt_ = keepFrom_ = downMonoMs_ = 0;
    });
}

}  // namespace trel::voice
