#pragma once
// The vocabulary the daemon and every service backend share: the result record, the cancellation
// token, the five service interfaces, their aggregate and the plain composite.
//
// Every operation returns a BackendResult; nothing here throws. Services are called from several
// lane threads at once and guard their own state. No operation may hold a lock of its own while it
// calls another service or waits on a token.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace trel::daemon {

// Points and rectangles in points of the global display space, origin at the top left of the
// main display.
struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The outcome of one backend operation. `data` is always a JSON object: the reply's "result" on
// success, the error's "data" on failure. A value; copy freely across threads.
struct BackendResult {
    bool ok = false;
    nlohmann::json data = nlohmann::json::object();
    std::optional<std::string> reason;
    std::optional<std::string> errorMessage;

    // `data` gains "ok": true unless it already holds "ok" (whatever its value).
    static BackendResult success(nlohmann::json data = nlohmann::json::object());
    // `extra` gains "ok": false and "error" (extra's own "error" when it has one, else `reason`).
    static BackendResult failure(std::string reason, std::string message,
                                 nlohmann::json extra = nlohmann::json::object());
};

// A cancellation flag with an interruptible wait, shared by the request table, the queued work and
// the backend operation, and the request's wall-time bound when it has one (its "timeoutMs"
// counted from when it was queued). Any thread; never blocks except in wait().
class DaemonCancelToken {
  public:
    bool isCancelled() const;
    // Marks the token cancelled; idempotent. Wakes every thread in wait().
    void cancel();
    // Sleeps up to `ms` milliseconds; true as soon as the token is (or becomes) cancelled, false
    // when the time passed. `ms` below 1 only reads the flag.
    bool wait(int64_t ms);

    // The deadline on the platform clock by which the request must be answered; none: unbounded.
    void setDeadline(double at);
    std::optional<double> deadline() const;
    // The deadline has passed.
    bool expired() const;

  private:
    mutable std::mutex lock_;
    std::condition_variable woken_;
    bool cancelled_ = false;
    std::optional<double> deadline_;
};

// Optional in every operation that takes one: nullptr means "no token".
using CancelToken = std::shared_ptr<DaemonCancelToken>;

using Dict = nlohmann::json;

class ScreenCaptureBackend {
  public:
    virtual ~ScreenCaptureBackend() = default;
    virtual BackendResult captureFrame(std::optional<uint32_t> displayId,
                                       std::optional<int64_t> maxWidth,
                                       std::optional<std::string> format) = 0;
    virtual BackendResult captureRegion(std::optional<uint32_t> displayId, Rect rect,
                                        std::optional<std::string> format) = 0;
    virtual BackendResult readMmapRingMeta() = 0;
    virtual BackendResult capabilities() = 0;
};

// The capture service at the bottom of the chain, as the server keeps it for itself: the watch
// stream is started and stopped on it directly, and shutdown removes its frame file through it.
class RawCaptureBackend : public ScreenCaptureBackend {
  public:
    using WatchEventHandler = std::function<void(const nlohmann::json& event)>;
    // Blocks the calling (capture lane) thread for at most a few seconds. `onEvent` is called on
    // the stream's own thread for every frame and stop; it must not keep the server alive.
    virtual BackendResult startWatch(std::optional<uint32_t> displayId,
                                     WatchEventHandler onEvent) = 0;
    virtual BackendResult stopWatch() = 0;
    // Unmaps and deletes the shared frame file, if one exists. Safe from any thread, at any time
    // (also from the parent-death clean-up); never fails.
    virtual void closeAndUnlinkFrameFile() = 0;
};

class InputDriverBackend {
  public:
    virtual ~InputDriverBackend() = default;
    virtual BackendResult click(Point pt, std::string button, int64_t count,
                                std::vector<std::string> mods) = 0;
    virtual BackendResult move(Point pt) = 0;
    virtual BackendResult drag(std::vector<Point> points, std::string button,
                               CancelToken cancel) = 0;
    virtual BackendResult mouseDown(Point pt, std::string button) = 0;
    virtual BackendResult mouseUp(std::optional<Point> pt, std::string button) = 0;
    virtual BackendResult scroll(Point pt, double dx, double dy, std::vector<std::string> mods) = 0;
    virtual BackendResult keyChord(std::string combo) = 0;
    virtual BackendResult holdKey(std::string key, int64_t durationMs, CancelToken cancel) = 0;
    virtual BackendResult typeText(std::string text, int64_t keyDelayMs, CancelToken cancel) = 0;
};

class AccessibilityBackend {
  public:
    virtual ~AccessibilityBackend() = default;
    virtual BackendResult focusedElement() = 0;
    virtual BackendResult hitTest(Point pt) = 0;
    virtual BackendResult selection() = 0;
    virtual BackendResult terminalText(int32_t pid) = 0;
    virtual BackendResult axSemantic(Point pt, std::string operation,
                                     std::optional<std::string> argument) = 0;
    virtual BackendResult dump(std::optional<int32_t> pid, std::optional<int64_t> budgetMs,
                               std::optional<int64_t> totalMs, bool allowLazyA11y,
                               bool focusedWindow, std::optional<int64_t> textMax,
                               CancelToken cancel) = 0;
    virtual BackendResult pressAt(Point pt, std::optional<Dict> row) = 0;
    virtual BackendResult typeAt(Point pt, std::string text, std::optional<Dict> row) = 0;
    virtual BackendResult typeFocus(std::string text, CancelToken cancel) = 0;
    virtual BackendResult axAction(std::string action, Dict target, Dict opts) = 0;
    virtual BackendResult axFind(Dict query, CancelToken cancel) = 0;
    virtual BackendResult textMarkers(Dict target, CancelToken cancel) = 0;
    virtual BackendResult dialogFile(Dict op, CancelToken cancel) = 0;
};

class AppControlBackend {
  public:
    virtual ~AppControlBackend() = default;
    virtual BackendResult frontApp() = 0;
    virtual BackendResult frontWindow() = 0;
    virtual BackendResult runningApps() = 0;
    virtual BackendResult listWindows(bool axProbe) = 0;
    virtual BackendResult desktopState() = 0;
    virtual BackendResult pbState(bool types, std::optional<std::string> fieldText) = 0;
    virtual BackendResult displays() = 0;
    virtual BackendResult appTabs(int32_t pid) = 0;
    virtual BackendResult browserUrl() = 0;
    virtual BackendResult activateApp(Dict target) = 0;
    virtual BackendResult raiseWindow(int32_t pid, std::optional<uint32_t> id,
                                      std::optional<Rect> rect) = 0;
    virtual BackendResult closeWindow(int32_t pid, std::optional<uint32_t> id, bool asked) = 0;
    virtual BackendResult moveWindow(int32_t pid, Rect rect, std::optional<Rect> match) = 0;
    virtual BackendResult windowState(int32_t pid, std::optional<uint32_t> id,
                                      std::string state) = 0;
    virtual BackendResult leaveFullscreen(int32_t pid) = 0;
    virtual BackendResult promptButton(int32_t pid, std::optional<uint32_t> id,
                                       std::string choice) = 0;
    virtual BackendResult audioVolume(std::optional<float> setTo) = 0;
    virtual BackendResult audioMute(std::optional<bool> mute) = 0;
};

class TextRecognizerBackend {
  public:
    virtual ~TextRecognizerBackend() = default;
    virtual BackendResult ocrImage(std::optional<std::string> imagePath, std::optional<Rect> crop,
                                   std::optional<std::string> level, CancelToken cancel) = 0;
    virtual BackendResult pixelRows(Dict opts, CancelToken cancel) = 0;
};

// The panel found by the open and save panel engine.
struct DialogPanelInfo {
    std::string identifier;
    std::string title;
    std::string role;
    std::string subrole;
    bool hasSaveField = false;
};

// The accessibility and keyboard work of the open and save panel engine. Plain results.
class DialogDriver {
  public:
    virtual ~DialogDriver() = default;
    virtual std::optional<DialogPanelInfo> detectPanel(int32_t pid) = 0;
    virtual bool setSaveFilename(int32_t pid, const std::string& filename) = 0;
    virtual bool navigateGoToFolder(int32_t pid, const std::string& targetPath) = 0;
    virtual bool pressConfirmButton(int32_t pid, const std::string& op) = 0;
    virtual bool pressCancelButton(int32_t pid) = 0;
    virtual std::optional<std::string> readSaveFilename(int32_t pid) = 0;
};

// The five services. Implementations never replace them after construction, so the accessors
// need no lock.
class TrelBackend {
  public:
    virtual ~TrelBackend() = default;
    virtual std::shared_ptr<ScreenCaptureBackend> capture() const = 0;
    virtual std::shared_ptr<InputDriverBackend> input() const = 0;
    virtual std::shared_ptr<AccessibilityBackend> ax() const = 0;
    virtual std::shared_ptr<AppControlBackend> app() const = 0;
    virtual std::shared_ptr<TextRecognizerBackend> ocr() const = 0;
};

// The plain aggregate of five concrete services; adds no behaviour.
class CompositeBackend final : public TrelBackend {
  public:
    CompositeBackend(std::shared_ptr<ScreenCaptureBackend> capture,
                     std::shared_ptr<InputDriverBackend> input,
                     std::shared_ptr<AccessibilityBackend> ax,
                     std::shared_ptr<AppControlBackend> app,
                     std::shared_ptr<TextRecognizerBackend> ocr)
        : capture_(std::move(capture)),
          input_(std::move(input)),
          ax_(std::move(ax)),
          app_(std::move(app)),
          ocr_(std::move(ocr)) {}

    std::shared_ptr<ScreenCaptureBackend> capture() const override { return capture_; }
    std::shared_ptr<InputDriverBackend> input() const override { return input_; }
    std::shared_ptr<AccessibilityBackend> ax() const override { return ax_; }
    std::shared_ptr<AppControlBackend> app() const override { return app_; }
    std::shared_ptr<TextRecognizerBackend> ocr() const override { return ocr_; }

  private:
    const std::shared_ptr<ScreenCaptureBackend> capture_;
    const std::shared_ptr<InputDriverBackend> input_;
    const std::shared_ptr<AccessibilityBackend> ax_;
    const std::shared_ptr<AppControlBackend> app_;
    const std::shared_ptr<TextRecognizerBackend> ocr_;
};

}  // namespace trel::daemon
