#include "daemon/testing/scripted_backend.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

namespace trel::daemon::testing {

using nlohmann::json;

struct ScriptedBackend::Core {
    Script script;
    bool keepCalls = true;
    std::mutex lock;
    std::vector<ScriptedCall> calls;
    std::string frameFile;
    int64_t watchEvents = 0;
    // The watch: started and stopped whole under its own lock; events are delivered outside it.
    std::mutex watchLock;
    std::shared_ptr<DaemonCancelToken> watchStop;
    std::thread watchThread;

    ~Core() { stopWatch(); }

    BackendResult answer(ScriptedCall call) {
        ScriptedAnswer a = script ? script(call) : ScriptedAnswer{};
        json data = {{"trait", call.trait},
                     {"method", call.method},
                     {"args", call.args},
                     {"token", call.cancel != nullptr}};
        CancelToken cancel = call.cancel;
        if (keepCalls) {
            std::lock_guard<std::mutex> l(lock);
            calls.push_back(std::move(call));
        }
        if (a.delayMs > 0) {
            if (a.cancellable && cancel) {
                if (cancel->wait(a.delayMs))
                    return BackendResult::failure("aborted", "Aborted", {{"sawCancel", true}});
            } else {
                DaemonCancelToken().wait(a.delayMs);
            }
        }
        for (auto& [key, value] : a.data.items()) data[key] = value;
        if (a.unserialisable) data["value"] = std::numeric_limits<double>::quiet_NaN();
        if (a.ok) return BackendResult::success(std::move(data));
        data["ok"] = false;
        return BackendResult{false, std::move(data), a.reason, a.message};
    }

    BackendResult startWatch(std::optional<uint32_t> displayId,
                             RawCaptureBackend::WatchEventHandler handler) {
        std::lock_guard<std::mutex> w(watchLock);
        stopWatchLocked();
        int64_t count;
        {
            std::lock_guard<std::mutex> l(lock);
            count = watchEvents;
        }
        auto stop = std::make_shared<DaemonCancelToken>();
        watchStop = stop;
        watchThread = std::thread([stop, count, handler = std::move(handler), displayId] {
            for (int64_t seq = 1; seq <= count; ++seq) {
                if (stop->wait(5)) return;
                handler({{"kind", "frame"},
                         {"seq", seq},
                         {"at", 0},
                         {"width", 8},
                         {"height", 8},
                         {"displayId", displayId.value_or(1)}});
            }
        });
        return BackendResult::success({{"watching", true}, {"mode", "scripted"}});
    }

    void stopWatch() {
        std::lock_guard<std::mutex> w(watchLock);
        stopWatchLocked();
    }

    void stopWatchLocked() {
        if (watchStop) watchStop->cancel();
        watchStop.reset();
        if (watchThread.joinable()) watchThread.join();
    }
};

namespace {

using Core = ScriptedBackend::Core;

json point(Point p) {
    return {{"x", p.x}, {"y", p.y}};
}
json rect(Rect r) {
    return {{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}};
}
template <class T>
void put(json& args, const char* key, const std::optional<T>& value) {
    if (value) args[key] = *value;
}
void putRect(json& args, const char* key, const std::optional<Rect>& value) {
    if (value) args[key] = rect(*value);
}

class Service {
  protected:
    Service(std::shared_ptr<Core> core, const char* trait)
        : core_(std::move(core)), trait_(trait) {}
    BackendResult call(const char* method, json args = json::object(), CancelToken cancel = {}) {
        return core_->answer({trait_, method, std::move(args), std::move(cancel)});
    }
    std::shared_ptr<Core> core_;
    const char* trait_;
};

class Capture final : public RawCaptureBackend, Service {
  public:
    explicit Capture(std::shared_ptr<Core> core) : Service(std::move(core), "ScreenCapture") {}
    BackendResult captureFrame(std::optional<uint32_t> displayId, std::optional<int64_t> maxWidth,
                               std::optional<std::string> format) override {
        json a = json::object();
        put(a, "displayId", displayId);
        put(a, "maxWidth", maxWidth);
        put(a, "format", format);
        return call("captureFrame", a);
    }
    BackendResult captureRegion(std::optional<uint32_t> displayId, Rect r,
                                std::optional<std::string> format) override {
        json a = {{"rect", rect(r)}};
        put(a, "displayId", displayId);
        put(a, "format", format);
        return call("captureRegion", a);
    }
    BackendResult readMmapRingMeta() override { return call("readMmapRingMeta"); }
    BackendResult capabilities() override { return call("capabilities"); }
    BackendResult startWatch(std::optional<uint32_t> displayId,
                             WatchEventHandler onEvent) override {
        return core_->startWatch(displayId, std::move(onEvent));
    }
    BackendResult stopWatch() override {
        core_->stopWatch();
        return BackendResult::success({{"watching", false}});
    }
    void closeAndUnlinkFrameFile() override {
        std::string path;
        {
            std::lock_guard<std::mutex> l(core_->lock);
            path = core_->frameFile;
        }
        if (!path.empty()) ::unlink(path.c_str());
    }
};

class Input final : public InputDriverBackend, Service {
  public:
    explicit Input(std::shared_ptr<Core> core) : Service(std::move(core), "InputDriver") {}
    BackendResult click(Point pt, std::string button, int64_t count,
                        std::vector<std::string> mods) override {
        return call("click",
                    {{"pt", point(pt)}, {"button", button}, {"count", count}, {"mods", mods}});
    }
    BackendResult move(Point pt) override { return call("move", {{"pt", point(pt)}}); }
    BackendResult drag(std::vector<Point> points, std::string button, CancelToken cancel) override {
        json list = json::array();
        for (auto p : points) list.push_back(point(p));
        return call("drag", {{"points", list}, {"button", button}}, std::move(cancel));
    }
    BackendResult mouseDown(Point pt, std::string button) override {
        return call("mouseDown", {{"pt", point(pt)}, {"button", button}});
    }
    BackendResult mouseUp(std::optional<Point> pt, std::string button) override {
        json a = {{"button", button}};
        if (pt) a["pt"] = point(*pt);
        return call("mouseUp", a);
    }
    BackendResult scroll(Point pt, double dx, double dy, std::vector<std::string> mods) override {
        return call("scroll", {{"pt", point(pt)}, {"dx", dx}, {"dy", dy}, {"mods", mods}});
    }
    BackendResult keyChord(std::string combo) override {
        return call("keyChord", {{"combo", combo}});
    }
    BackendResult holdKey(std::string key, int64_t durationMs, CancelToken cancel) override {
        return call("holdKey", {{"key", key}, {"durationMs", durationMs}}, std::move(cancel));
    }
    BackendResult typeText(std::string text, int64_t keyDelayMs, CancelToken cancel) override {
        return call("typeText", {{"text", text}, {"keyDelayMs", keyDelayMs}}, std::move(cancel));
    }
};

class Accessibility final : public AccessibilityBackend, Service {
  public:
    explicit Accessibility(std::shared_ptr<Core> core)
        : Service(std::move(core), "Accessibility") {}
    BackendResult focusedElement() override { return call("focusedElement"); }
    BackendResult hitTest(Point pt) override { return call("hitTest", {{"pt", point(pt)}}); }
    BackendResult selection() override { return call("selection"); }
    BackendResult terminalText(int32_t pid) override {
        return call("terminalText", {{"pid", pid}});
    }
    BackendResult axSemantic(Point pt, std::string operation,
                             std::optional<std::string> argument) override {
        json a = {{"pt", point(pt)}, {"operation", operation}};
        put(a, "argument", argument);
        return call("axSemantic", a);
    }
    BackendResult dump(std::optional<int32_t> pid, std::optional<int64_t> budgetMs,
                       std::optional<int64_t> totalMs, bool allowLazyA11y, bool focusedWindow,
                       std::optional<int64_t> textMax, CancelToken cancel) override {
        json a = {{"allowLazyA11y", allowLazyA11y}, {"focusedWindow", focusedWindow}};
        put(a, "pid", pid);
        put(a, "budgetMs", budgetMs);
        put(a, "totalMs", totalMs);
        put(a, "textMax", textMax);
        return call("dump", a, std::move(cancel));
    }
    BackendResult pressAt(Point pt, std::optional<Dict> row) override {
        json a = {{"pt", point(pt)}};
        put(a, "row", row);
        return call("pressAt", a);
    }
    BackendResult typeAt(Point pt, std::string text, std::optional<Dict> row) override {
        json a = {{"pt", point(pt)}, {"text", text}};
        put(a, "row", row);
        return call("typeAt", a);
    }
    BackendResult typeFocus(std::string text, CancelToken cancel) override {
        return call("typeFocus", {{"text", text}}, std::move(cancel));
    }
    BackendResult axAction(std::string action, Dict target, Dict opts) override {
        return call("axAction", {{"action", action}, {"target", target}, {"opts", opts}});
    }
    BackendResult axFind(Dict query, CancelToken cancel) override {
        return call("axFind", {{"query", query}}, std::move(cancel));
    }
    BackendResult textMarkers(Dict target, CancelToken cancel) override {
        return call("textMarkers", {{"target", target}}, std::move(cancel));
    }
    BackendResult dialogFile(Dict op, CancelToken cancel) override {
        return call("dialogFile", {{"op", op}}, std::move(cancel));
    }
};

class AppControl final : public AppControlBackend, Service {
  public:
    explicit AppControl(std::shared_ptr<Core> core) : Service(std::move(core), "AppControl") {}
    BackendResult frontApp() override { return call("frontApp"); }
    BackendResult frontWindow() override { return call("frontWindow"); }
    BackendResult runningApps() override { return call("runningApps"); }
    BackendResult listWindows(bool axProbe) override {
        return call("listWindows", {{"axProbe", axProbe}});
    }
    BackendResult desktopState() override { return call("desktopState"); }
    BackendResult pbState(bool types, std::optional<std::string> fieldText) override {
        json a = {{"types", types}};
        put(a, "fieldText", fieldText);
        return call("pbState", a);
    }
    BackendResult displays() override { return call("displays"); }
    BackendResult appTabs(int32_t pid) override { return call("appTabs", {{"pid", pid}}); }
    BackendResult browserUrl() override { return call("browserUrl"); }
    BackendResult activateApp(Dict target) override {
        return call("activateApp", {{"target", target}});
    }
    BackendResult raiseWindow(int32_t pid, std::optional<uint32_t> id,
                              std::optional<Rect> r) override {
        json a = {{"pid", pid}};
        put(a, "id", id);
        putRect(a, "rect", r);
        return call("raiseWindow", a);
    }
    BackendResult closeWindow(int32_t pid, std::optional<uint32_t> id, bool asked) override {
        json a = {{"pid", pid}, {"asked", asked}};
        put(a, "id", id);
        return call("closeWindow", a);
    }
    BackendResult moveWindow(int32_t pid, Rect r, std::optional<Rect> match) override {
        json a = {{"pid", pid}, {"rect", rect(r)}};
        putRect(a, "match", match);
        return call("moveWindow", a);
    }
    BackendResult windowState(int32_t pid, std::optional<uint32_t> id, std::string state) override {
        json a = {{"pid", pid}, {"state", state}};
        put(a, "id", id);
        return call("windowState", a);
    }
    BackendResult leaveFullscreen(int32_t pid) override {
        return call("leaveFullscreen", {{"pid", pid}});
    }
    BackendResult promptButton(int32_t pid, std::optional<uint32_t> id,
                               std::string choice) override {
        json a = {{"pid", pid}, {"choice", choice}};
        put(a, "id", id);
        return call("promptButton", a);
    }
    BackendResult audioVolume(std::optional<float> setTo) override {
        json a = json::object();
        if (setTo) a["setTo"] = static_cast<double>(*setTo);
        return call("audioVolume", a);
    }
    BackendResult audioMute(std::optional<bool> mute) override {
        json a = json::object();
        put(a, "mute", mute);
        return call("audioMute", a);
    }
};

class TextRecognizer final : public TextRecognizerBackend, Service {
  public:
    explicit TextRecognizer(std::shared_ptr<Core> core)
        : Service(std::move(core), "TextRecognizer") {}
    BackendResult ocrImage(std::optional<std::string> imagePath, std::optional<Rect> crop,
                           std::optional<std::string> level, CancelToken cancel) override {
        json a = json::object();
        put(a, "imagePath", imagePath);
        putRect(a, "crop", crop);
        put(a, "level", level);
        return call("ocrImage", a, std::move(cancel));
    }
    BackendResult pixelRows(Dict opts, CancelToken cancel) override {
        return call("pixelRows", {{"opts", opts}}, std::move(cancel));
    }
};

ScriptedAnswer answerFromRule(const json& rule) {
    ScriptedAnswer a;
    a.ok = rule.value("ok", true);
    if (auto it = rule.find("data"); it != rule.end() && it->is_object()) a.data = *it;
    if (auto it = rule.find("reason"); it != rule.end() && it->is_string()) a.reason = *it;
    if (auto it = rule.find("message"); it != rule.end() && it->is_string()) a.message = *it;
    a.delayMs = rule.value("delayMs", int64_t{0});
    a.cancellable = rule.value("cancellable", false);
    a.unserialisable = rule.value("unserialisable", false);
    return a;
}

}  // namespace

ScriptedBackend::ScriptedBackend(Script script, bool keepCalls)
    : core_(std::make_shared<Core>()),
      capture_(std::make_shared<Capture>(core_)),
      input_(std::make_shared<Input>(core_)),
      ax_(std::make_shared<Accessibility>(core_)),
      app_(std::make_shared<AppControl>(core_)),
      ocr_(std::make_shared<TextRecognizer>(core_)) {
    core_->script = std::move(script);
    core_->keepCalls = keepCalls;
}

std::shared_ptr<ScriptedBackend> ScriptedBackend::fromJSON(const json& script) {
    json rules = json::array();
    if (auto it = script.find("rules"); it != script.end() && it->is_array()) rules = *it;
    auto backend = std::make_shared<ScriptedBackend>(
        [rules](const ScriptedCall& call) {
            for (const auto& rule : rules) {
                if (rule.is_object() && rule.value("method", "") == call.method)
                    return answerFromRule(rule);
            }
            return ScriptedAnswer{};
        },
        false);
    if (auto it = script.find("frameFile"); it != script.end() && it->is_string())
        backend->setFrameFile(*it);
    backend->setWatchEvents(script.value("watchEvents", int64_t{0}));
    return backend;
}

std::shared_ptr<ScreenCaptureBackend> ScriptedBackend::capture() const {
    return capture_;
}
std::shared_ptr<InputDriverBackend> ScriptedBackend::input() const {
    return input_;
}
std::shared_ptr<AccessibilityBackend> ScriptedBackend::ax() const {
    return ax_;
}
std::shared_ptr<AppControlBackend> ScriptedBackend::app() const {
    return app_;
}
std::shared_ptr<TextRecognizerBackend> ScriptedBackend::ocr() const {
    return ocr_;
}
std::shared_ptr<RawCaptureBackend> ScriptedBackend::rawCapture() const {
    return capture_;
}

std::vector<ScriptedCall> ScriptedBackend::calls() const {
    std::lock_guard<std::mutex> l(core_->lock);
    return core_->calls;
}

void ScriptedBackend::setFrameFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> l(core_->lock);
        core_->frameFile = path;
    }
    std::ofstream(path) << "frame";
}

void ScriptedBackend::setWatchEvents(int64_t count) {
    std::lock_guard<std::mutex> l(core_->lock);
    core_->watchEvents = count;
}

}  // namespace trel::daemon::testing
