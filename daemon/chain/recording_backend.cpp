#include "daemon/chain/recording_backend.h"

#include <algorithm>
#include <cmath>

#include "platform/clock.h"

namespace trel::daemon {
namespace {

// One wrapper per service: every operation goes through timed(), so no operation can forget its
// span and none records a second one.
template <class Inner>
class Recorded {
  protected:
    Recorded(std::shared_ptr<Inner> inner, std::shared_ptr<BackendSpanRecorder> recorder,
             const char* trait)
        : inner_(std::move(inner)), recorder_(std::move(recorder)), trait_(trait) {}

    template <class Call>
    BackendResult timed(const char* method, Call&& call) {
        const double startedAt = platform::clock().now();
        BackendResult result = call(*inner_);
        recorder_->record(trait_, method, startedAt, result);
        return result;
    }

    const std::shared_ptr<Inner> inner_;
    const std::shared_ptr<BackendSpanRecorder> recorder_;
    const char* const trait_;
};

class RecCapture final : public ScreenCaptureBackend, Recorded<ScreenCaptureBackend> {
  public:
    RecCapture(std::shared_ptr<ScreenCaptureBackend> inner, std::shared_ptr<BackendSpanRecorder> r)
        : Recorded(std::move(inner), std::move(r), "ScreenCapture") {}
    BackendResult captureFrame(std::optional<uint32_t> displayId, std::optional<int64_t> maxWidth,
                               std::optional<std::string> format) override {
        return timed("captureFrame", [&](ScreenCaptureBackend& s) {
            return s.captureFrame(displayId, maxWidth, std::move(format));
        });
    }
    BackendResult captureRegion(std::optional<uint32_t> displayId, Rect rect,
                                std::optional<std::string> format) override {
        return timed("captureRegion", [&](ScreenCaptureBackend& s) {
            return s.captureRegion(displayId, rect, std::move(format));
        });
    }
    BackendResult readMmapRingMeta() override {
        return timed("readMmapRingMeta",
                     [](ScreenCaptureBackend& s) { return s.readMmapRingMeta(); });
    }
    // Asked at every connection by the desktop application; deliberately not a span.
    BackendResult capabilities() override { return inner_->capabilities(); }
};

class RecInput final : public InputDriverBackend, Recorded<InputDriverBackend> {
  public:
    RecInput(std::shared_ptr<InputDriverBackend> inner, std::shared_ptr<BackendSpanRecorder> r)
        : Recorded(std::move(inner), std::move(r), "InputDriver") {}
    BackendResult click(Point pt, std::string button, int64_t count,
                        std::vector<std::string> mods) override {
        return timed("click", [&](InputDriverBackend& s) {
            return s.click(pt, std::move(button), count, std::move(mods));
        });
    }
    BackendResult move(Point pt) override {
        return timed("move", [&](InputDriverBackend& s) { return s.move(pt); });
    }
    BackendResult drag(std::vector<Point> points, std::string button, CancelToken cancel) override {
        return timed("drag", [&](InputDriverBackend& s) {
            return s.drag(std::move(points), std::move(button), std::move(cancel));
        });
    }
    BackendResult mouseDown(Point pt, std::string button) override {
        return timed("mouseDown",
                     [&](InputDriverBackend& s) { return s.mouseDown(pt, std::move(button)); });
    }
    BackendResult mouseUp(std::optional<Point> pt, std::string button) override {
        return timed("mouseUp",
                     [&](InputDriverBackend& s) { return s.mouseUp(pt, std::move(button)); });
    }
    BackendResult scroll(Point pt, double dx, double dy, std::vector<std::string> mods) override {
        return timed("scroll",
                     [&](InputDriverBackend& s) { return s.scroll(pt, dx, dy, std::move(mods)); });
    }
    BackendResult keyChord(std::string combo) override {
        return timed("keyChord",
                     [&](InputDriverBackend& s) { return s.keyChord(std::move(combo)); });
    }
    BackendResult holdKey(std::string key, int64_t durationMs, CancelToken cancel) override {
        return timed("holdKey", [&](InputDriverBackend& s) {
            return s.holdKey(std::move(key), durationMs, std::move(cancel));
        });
    }
    BackendResult typeText(std::string text, int64_t keyDelayMs, CancelToken cancel) override {
        return timed("typeText", [&](InputDriverBackend& s) {
            return s.typeText(std::move(text), keyDelayMs, std::move(cancel));
        });
    }
};

class RecAx final : public AccessibilityBackend, Recorded<AccessibilityBackend> {
  public:
    RecAx(std::shared_ptr<AccessibilityBackend> inner, std::shared_ptr<BackendSpanRecorder> r)
        : Recorded(std::move(inner), std::move(r), "Accessibility") {}
    BackendResult focusedElement() override {
        return timed("focusedElement", [](AccessibilityBackend& s) { return s.focusedElement(); });
    }
    BackendResult hitTest(Point pt) override {
        return timed("hitTest", [&](AccessibilityBackend& s) { return s.hitTest(pt); });
    }
    BackendResult selection() override {
        return timed("selection", [](AccessibilityBackend& s) { return s.selection(); });
    }
    BackendResult terminalText(int32_t pid) override {
        return timed("terminalText", [&](AccessibilityBackend& s) { return s.terminalText(pid); });
    }
    BackendResult axSemantic(Point pt, std::string operation,
                             std::optional<std::string> argument) override {
        return timed("axSemantic", [&](AccessibilityBackend& s) {
            return s.axSemantic(pt, std::move(operation), std::move(argument));
        });
    }
    BackendResult dump(std::optional<int32_t> pid, std::optional<int64_t> budgetMs,
                       std::optional<int64_t> totalMs, bool allowLazyA11y, bool focusedWindow,
                       std::optional<int64_t> textMax, CancelToken cancel) override {
        return timed("dump", [&](AccessibilityBackend& s) {
            return s.dump(pid, budgetMs, totalMs, allowLazyA11y, focusedWindow, textMax,
                          std::move(cancel));
        });
    }
    BackendResult pressAt(Point pt, std::optional<Dict> row) override {
        return timed("pressAt",
                     [&](AccessibilityBackend& s) { return s.pressAt(pt, std::move(row)); });
    }
    BackendResult typeAt(Point pt, std::string text, std::optional<Dict> row) override {
        return timed("typeAt", [&](AccessibilityBackend& s) {
            return s.typeAt(pt, std::move(text), std::move(row));
        });
    }
    BackendResult typeFocus(std::string text, CancelToken cancel) override {
        return timed("typeFocus", [&](AccessibilityBackend& s) {
            return s.typeFocus(std::move(text), std::move(cancel));
        });
    }
    BackendResult axAction(std::string action, Dict target, Dict opts) override {
        return timed("axAction", [&](AccessibilityBackend& s) {
            return s.axAction(std::move(action), std::move(target), std::move(opts));
        });
    }
    BackendResult axFind(Dict query, CancelToken cancel) override {
        return timed("axFind", [&](AccessibilityBackend& s) {
            return s.axFind(std::move(query), std::move(cancel));
        });
    }
    BackendResult textMarkers(Dict target, CancelToken cancel) override {
        return timed("textMarkers", [&](AccessibilityBackend& s) {
            return s.textMarkers(std::move(target), std::move(cancel));
        });
    }
    BackendResult dialogFile(Dict op, CancelToken cancel) override {
        return timed("dialogFile", [&](AccessibilityBackend& s) {
            return s.dialogFile(std::move(op), std::move(cancel));
        });
    }
};

class RecApp final : public AppControlBackend, Recorded<AppControlBackend> {
  public:
    RecApp(std::shared_ptr<AppControlBackend> inner, std::shared_ptr<BackendSpanRecorder> r)
        : Recorded(std::move(inner), std::move(r), "AppControl") {}
    BackendResult frontApp() override {
        return timed("frontApp", [](AppControlBackend& s) { return s.frontApp(); });
    }
    BackendResult frontWindow() override {
        return timed("frontWindow", [](AppControlBackend& s) { return s.frontWindow(); });
    }
    BackendResult runningApps() override {
        return timed("runningApps", [](AppControlBackend& s) { return s.runningApps(); });
    }
    BackendResult listWindows(bool axProbe) override {
        return timed("listWindows", [&](AppControlBackend& s) { return s.listWindows(axProbe); });
    }
    BackendResult desktopState() override {
        return timed("desktopState", [](AppControlBackend& s) { return s.desktopState(); });
    }
    BackendResult pbState(bool types, std::optional<std::string> fieldText) override {
        return timed("pbState",
                     [&](AppControlBackend& s) { return s.pbState(types, std::move(fieldText)); });
    }
    BackendResult displays() override {
        return timed("displays", [](AppControlBackend& s) { return s.displays(); });
    }
    BackendResult appTabs(int32_t pid) override {
        return timed("appTabs", [&](AppControlBackend& s) { return s.appTabs(pid); });
    }
    BackendResult browserUrl() override {
        return timed("browserUrl", [](AppControlBackend& s) { return s.browserUrl(); });
    }
    BackendResult activateApp(Dict target) override {
        return timed("activateApp",
                     [&](AppControlBackend& s) { return s.activateApp(std::move(target)); });
    }
    BackendResult raiseWindow(int32_t pid, std::optional<uint32_t> id,
                              std::optional<Rect> rect) override {
        return timed("raiseWindow",
                     [&](AppControlBackend& s) { return s.raiseWindow(pid, id, rect); });
    }
    BackendResult closeWindow(int32_t pid, std::optional<uint32_t> id, bool asked) override {
        return timed("closeWindow",
                     [&](AppControlBackend& s) { return s.closeWindow(pid, id, asked); });
    }
    BackendResult moveWindow(int32_t pid, Rect rect, std::optional<Rect> match) override {
        return timed("moveWindow",
                     [&](AppControlBackend& s) { return s.moveWindow(pid, rect, match); });
    }
    BackendResult windowState(int32_t pid, std::optional<uint32_t> id, std::string state) override {
        return timed("windowState", [&](AppControlBackend& s) {
            return s.windowState(pid, id, std::move(state));
        });
    }
    BackendResult leaveFullscreen(int32_t pid) override {
        return timed("leaveFullscreen",
                     [&](AppControlBackend& s) { return s.leaveFullscreen(pid); });
    }
    BackendResult promptButton(int32_t pid, std::optional<uint32_t> id,
                               std::string choice) override {
        return timed("promptButton", [&](AppControlBackend& s) {
            return s.promptButton(pid, id, std::move(choice));
        });
    }
    BackendResult audioVolume(std::optional<float> setTo) override {
        return timed("audioVolume", [&](AppControlBackend& s) { return s.audioVolume(setTo); });
    }
    BackendResult audioMute(std::optional<bool> mute) override {
        return timed("audioMute", [&](AppControlBackend& s) { return s.audioMute(mute); });
    }
};

class RecOcr final : public TextRecognizerBackend, Recorded<TextRecognizerBackend> {
  public:
    RecOcr(std::shared_ptr<TextRecognizerBackend> inner, std::shared_ptr<BackendSpanRecorder> r)
        : Recorded(std::move(inner), std::move(r), "TextRecognizer") {}
    BackendResult ocrImage(std::optional<std::string> imagePath, std::optional<Rect> crop,
                           std::optional<std::string> level, CancelToken cancel) override {
        return timed("ocrImage", [&](TextRecognizerBackend& s) {
            return s.ocrImage(std::move(imagePath), crop, std::move(level), std::move(cancel));
        });
    }
    BackendResult pixelRows(Dict opts, CancelToken cancel) override {
        return timed("pixelRows", [&](TextRecognizerBackend& s) {
            return s.pixelRows(std::move(opts), std::move(cancel));
        });
    }
};

}  // namespace

BackendSpanRecorder::BackendSpanRecorder(size_t maxSpans)
    : maxSpans_(std::max<size_t>(maxSpans, 1)) {}

void BackendSpanRecorder::record(std::string trait, std::string method, double startedAt,
                                 const BackendResult& result) {
    const double now = platform::clock().now();
    const auto atMs = static_cast<int64_t>(platform::clock().wallNow() * 1000.0);
    BackendSpanRecord span{
        std::move(trait), std::move(method), std::round((now - startedAt) * 1000.0 * 100.0) / 100.0,
        result.ok,        result.reason,     atMs};
    std::lock_guard<std::mutex> lock(lock_);
    while (spans_.size() >= maxSpans_) spans_.pop_front();
    spans_.push_back(std::move(span));
}

std::vector<BackendSpanRecord> BackendSpanRecorder::snapshot() const {
    std::lock_guard<std::mutex> lock(lock_);
    return {spans_.begin(), spans_.end()};
}

size_t BackendSpanRecorder::count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return spans_.size();
}

void BackendSpanRecorder::clear() {
    std::lock_guard<std::mutex> lock(lock_);
    spans_.clear();
}

RecordingBackend::RecordingBackend(const TrelBackend& inner,
                                   std::shared_ptr<BackendSpanRecorder> recorder)
    : recorder_(recorder ? std::move(recorder) : std::make_shared<BackendSpanRecorder>()),
      capture_(std::make_shared<RecCapture>(inner.capture(), recorder_)),
      input_(std::make_shared<RecInput>(inner.input(), recorder_)),
      ax_(std::make_shared<RecAx>(inner.ax(), recorder_)),
      app_(std::make_shared<RecApp>(inner.app(), recorder_)),
      ocr_(std::make_shared<RecOcr>(inner.ocr(), recorder_)) {}

}  // namespace trel::daemon
