#pragma once
// The microphone's side of a hold: told at each hold start and end. Each hook does a quick check
// and at most one output line on the calling thread, then hands the rest to the microphone's own
// queue ("trel.ptt.mic"); none blocks. Without "--mic" they have no visible effect. The audio of
// an open hold goes, chunk by chunk, to descriptor 3 through PttMicWriter; "mic …" lines on
// standard output tell the application what the capture does.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"
#include "platform/runloop.h"
#include "voice/ptt/mic_audio.h"

namespace trel::voice {

// Why the microphone cannot be used now: "not-authorized", "no-input", "bluetooth",
// "lid-closed", "virtual"; none when it can. Any thread.
std::optional<std::string> pttMicIneligible();
// A UInt32 property of an audio object (global scope, main element); none when absent.
std::optional<uint32_t> pttMicU32(uint32_t object, uint32_t selector);
// Epoch milliseconds now.
double pttMicEpochMs();
// Ignores SIGPIPE for the process and starts the standard-input reader ("mic-stop"; the end of
// input stops the capture and nothing else). Main thread, once.
void pttMicReadCommands();

// The lines for descriptor 3, written in order on their own thread; past PTT_MIC_WRITE_BACKLOG
// lines outstanding, further lines are dropped so a reader that stops never holds up capture.
class PttMicWriter {
  public:
    static PttMicWriter& shared();
    // Whether our parent handed us descriptor 3 (the check made when the process started; on
    // Linux a live query could find one of our own descriptors there).
    bool available() const;
    void write(std::string line);
    int64_t dropped() const;
    // Tests: write to `fd` instead (always available), or to descriptor 3 again with -1.
    void useDescriptor(int fd);
    // Tests: waits until every accepted line was written or abandoned.
    void drain();

  private:
    PttMicWriter();
    std::shared_ptr<platform::Queue> queue_;
    mutable std::mutex lock_;
    int64_t backlog_ = 0;
    int64_t dropped_ = 0;
    int fd_ = -1;
};

class PttMic : public std::enable_shared_from_this<PttMic> {
  public:
    static PttMic& shared();

    void prewarm(const std::string& reason);
    void press();
    void release();
    void cancel(std::string_view reason);

    // Tests: runs `f` on the microphone's queue and waits; the prewarm retry's work, at once;
    // everything back to the start (no engine, no timers).
    void sync(const std::function<void()>& f);
    void retryPrewarmNow();
    void resetForTests();

    PttMic();

  private:
    friend class PttMicTestAccess;
    void pressed(double pressAt, double pressMono);
    void start(const std::string& how);
    void stop(const std::string& reason);
    void dropEngine();
    void armLinger();
    void prewarmNow(const std::string& reason);
    void armPrewarmRetry();
    void emitTiming(const std::string& event, const std::string& mode, double at);
    void configurationChanged(uint64_t serial);
    void chunk(uint64_t generation, const std::string& mode, double startMs,
               std::vector<float> samples, double endMs);
    void writeChunk(const PttMicChunk& c);

    // Everything below is touched only on queue_.
    std::shared_ptr<platform::Queue> queue_;
    std::unique_ptr<platform::AudioEngine> engine_;
    std::shared_ptr<PttMicConverter> converter_;
    PttMicChunker chunker_;  // the converted samples not yet cut into a chunk
    bool streaming_ = false;
    double keepFrom_ = 0;
    std::vector<PttMicChunk> ring_;
    double downAt_ = 0;
    double downMonoMs_ = 0;  // the press on the monotonic clock: the tap rule measures there
    std::shared_ptr<platform::TimerSource> linger_;
    uint64_t generation_ = 0;
    std::shared_ptr<platform::ObserverToken> configObserver_;
    bool firstPending_ = false;
    std::unique_ptr<platform::AudioEngine> warm_;
    uint32_t warmDevice_ = 0;
    uint64_t engineSerial_ = 0;
    std::shared_ptr<platform::TimerSource> prewarmRetry_;
};

}  // namespace trel::voice
