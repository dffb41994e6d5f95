#pragma once
// Test-only services for the daemon: every operation records its call (service, operation,
// arguments as JSON, token) and answers what a script says, after an optional delay that a
// cancellation token can cut short. Used by unit tests in-process and by the daemon test harness
// through a JSON script. Any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/chain/backend.h"

namespace trel::daemon::testing {

struct ScriptedCall {
    std::string trait;    // "ScreenCapture", "InputDriver", "Accessibility", "AppControl", ...
    std::string method;   // the operation's name
    nlohmann::json args;  // the arguments by name; absent optionals are left out
    CancelToken cancel;
};

// How one operation answers.
struct ScriptedAnswer {
    bool ok = true;
    nlohmann::json data = nlohmann::json::object();  // merged over the echo of the call
    std::optional<std::string> reason;
    std::optional<std::string> message;
    int64_t delayMs = 0;
    bool cancellable = false;     // the delay waits on the call's token; cancelled: "aborted"
    bool unserialisable = false;  // the answer holds a number JSON cannot carry
};

class ScriptedBackend final : public TrelBackend {
  public:
    using Script = std::function<ScriptedAnswer(const ScriptedCall&)>;

    // Without a script every call succeeds. Calls are kept for calls() unless `keepCalls` is off.
    explicit ScriptedBackend(Script script = {}, bool keepCalls = true);
    // A script in JSON: {"rules": [{"method": name, "ok", "data", "reason", "message", "delayMs",
    // "cancellable", "unserialisable"}, ...], "frameFile": path, "watchEvents": n}. The first rule
    // naming the operation answers it; other operations succeed. Calls are not kept.
    static std::shared_ptr<ScriptedBackend> fromJSON(const nlohmann::json& script);

    std::shared_ptr<ScreenCaptureBackend> capture() const override;
    std::shared_ptr<InputDriverBackend> input() const override;
    std::shared_ptr<AccessibilityBackend> ax() const override;
    std::shared_ptr<AppControlBackend> app() const override;
    std::shared_ptr<TextRecognizerBackend> ocr() const override;
    // The same capture service, with the watch stream and the frame file.
    std::shared_ptr<RawCaptureBackend> rawCapture() const;

    std::vector<ScriptedCall> calls() const;

    // A frame file the capture service keeps: created now, removed by closeAndUnlinkFrameFile.
    void setFrameFile(const std::string& path);
    // How many "frame" events a started watch delivers (one every 5 ms).
    void setWatchEvents(int64_t count);

    struct Core;

  private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<RawCaptureBackend> capture_;
    std::shared_ptr<InputDriverBackend> input_;
    std::shared_ptr<AccessibilityBackend> ax_;
    std::shared_ptr<AppControlBackend> app_;
    std::shared_ptr<TextRecognizerBackend> ocr_;
};

}  // namespace trel::daemon::testing
