#pragma once
// Completing or dismissing a standard open, save or choose-folder panel: the engine decides the
// steps and the words of the reply, a driver finds the panel among the application's windows and
// sheets, types into it, presses its buttons and posts the keys a person would. Keys go out only
// while the panel's application is in front, so they never land in another application. Runs on
// the caller's thread; the fixed pauses block it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/chain/backend.h"
#include "platform/ax.h"

namespace trel::backends {

inline constexpr float PANEL_APP_TIMEOUT_S = 0.35f;
inline constexpr int64_t DIALOG_DEFAULT_TIMEOUT_MS = 2000;
inline constexpr int64_t DIALOG_MIN_TIMEOUT_MS = 250;
inline constexpr int64_t DIALOG_MAX_TIMEOUT_MS = 10000;
inline constexpr uint32_t DISMISSAL_POLL_US = 25000;
// Virtual key codes and flags of the keys the panel takes.
inline constexpr uint16_t KEY_G = 5;
inline constexpr uint16_t KEY_RETURN = 36;
inline constexpr uint16_t KEY_ESCAPE = 53;
inline constexpr uint64_t COMMAND_SHIFT_FLAGS = 0x120000;
// How long the go-to field may take to appear.
inline constexpr double GO_TO_FIELD_WAIT_S = 1.2;
// The platform's path limit in bytes, the terminating NUL included: a panel is given no longer
// path.
inline constexpr size_t PLATFORM_PATH_MAX = 1024;

struct DialogPanelInfo {
    std::string identifier, title, role, subrole;
    bool hasSaveField = false;
};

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

// The driver over the platform's accessibility interface and its keyboard events.
class LiveAXDialogDriver final : public DialogDriver {
  public:
    using Pause = std::function<void(int64_t ms)>;
    // `pause` blocks for the given milliseconds (default: the thread sleeps).
    explicit LiveAXDialogDriver(Pause pause = nullptr);

    std::optional<DialogPanelInfo> detectPanel(int32_t pid) override;
    bool setSaveFilename(int32_t pid, const std::string& filename) override;
    bool navigateGoToFolder(int32_t pid, const std::string& targetPath) override;
    bool pressConfirmButton(int32_t pid, const std::string& op) override;
    bool pressCancelButton(int32_t pid) override;
    std::optional<std::string> readSaveFilename(int32_t pid) override;

    // The panel among the application's sheets, dialogs and windows; exposed for tests.
    static std::optional<platform::AXElement> findPanelElement(int32_t pid);
    static bool isOpenOrSavePanel(const platform::AXElement& element);

  private:
    void pause(int64_t ms) const;
    // Posts a key-down and key-up at the system level; false, with nothing posted, unless `pid`
    // is the application in front.
    bool postKey(int32_t pid, uint16_t keyCode, uint64_t flags) const;

    const Pause pause_;
};

class DialogOperatorEngine {
  public:
    using Sleep = std::function<void(uint32_t microseconds)>;
    explicit DialogOperatorEngine(
        std::shared_ptr<DialogDriver> driver = std::make_shared<LiveAXDialogDriver>(),
        Sleep sleepUs = nullptr);

    // "op", "pid", "path", "filename", "timeoutMs" from `opParams`; the reply of dialog_file.
    // "timeoutMs" (and the request's deadline, when sooner) bounds the whole call.
    daemon::BackendResult execute(const daemon::Dict& opParams,
                                  const daemon::CancelToken& cancel) const;

  private:
    // Until the panel is gone (true) or `deadline` (platform clock) passes.
    bool waitForDismissal(int32_t pid, double deadline, const daemon::CancelToken& cancel) const;

    const std::shared_ptr<DialogDriver> driver_;
    const Sleep sleepUs_;
};

// How a save path splits: the folder to go to (empty when the path has none) and the name.
struct SavePathParts {
    std::string folder, name;
};
SavePathParts splitSavePath(const std::string& expandedPath);
// A leading "~" (alone or before "/") as the user's home folder.
std::string expandTilde(const std::string& path);

}  // namespace trel::backends
