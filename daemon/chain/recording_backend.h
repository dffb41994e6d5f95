#pragma once
// The outermost layer of the daemon's chain: times every service operation that passes through it
// and keeps the newest spans. It changes no argument and no result. Any thread; the recorder's
// lock is held only to append or copy.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/chain/backend.h"

namespace trel::daemon {

struct BackendSpanRecord {
    std::string trait;   // "ScreenCapture", "InputDriver", "Accessibility", "AppControl", ...
    std::string method;  // the operation's name
    double ms = 0;       // duration, two decimals
    bool ok = false;
    std::optional<std::string> reason;
    int64_t atMs = 0;  // wall clock at recording, milliseconds since 1970
};

class BackendSpanRecorder {
  public:
    static constexpr size_t DEFAULT_MAX_SPANS = 512;

    explicit BackendSpanRecorder(size_t maxSpans = DEFAULT_MAX_SPANS);
    // `startedAt` is platform::clock().now() read just before the operation.
    void record(std::string trait, std::string method, double startedAt,
                const BackendResult& result);
    // The spans, oldest first; the recorder keeps them.
    std::vector<BackendSpanRecord> snapshot() const;
    void clear();
    size_t maxSpans() const { return maxSpans_; }
    // How many spans a snapshot would hold now.
    size_t count() const;

  private:
    const size_t maxSpans_;
    mutable std::mutex lock_;
    std::deque<BackendSpanRecord> spans_;
};

class RecordingBackend final : public TrelBackend {
  public:
    // Reads the five services of `inner` once; `inner` itself is not kept.
    explicit RecordingBackend(
        const TrelBackend& inner,
        std::shared_ptr<BackendSpanRecorder> recorder = std::make_shared<BackendSpanRecorder>());

    std::shared_ptr<ScreenCaptureBackend> capture() const override { return capture_; }
    std::shared_ptr<InputDriverBackend> input() const override { return input_; }
    std::shared_ptr<AccessibilityBackend> ax() const override { return ax_; }
    std::shared_ptr<AppControlBackend> app() const override { return app_; }
    std::shared_ptr<TextRecognizerBackend> ocr() const override { return ocr_; }
    BackendSpanRecorder& recorder() const { return *recorder_; }

  private:
    const std::shared_ptr<BackendSpanRecorder> recorder_;
    std::shared_ptr<ScreenCaptureBackend> capture_;
    std::shared_ptr<InputDriverBackend> input_;
    std::shared_ptr<AccessibilityBackend> ax_;
    std::shared_ptr<AppControlBackend> app_;
    std::shared_ptr<TextRecognizerBackend> ocr_;
};

}  // namespace trel::daemon
