#pragma once
// The application-control service of the daemon's chain: the front application and window, the
// running applications, the window list, the desktop snapshot, the pasteboard, displays, browser
// tabs and addresses, activation, window actions, save-prompt buttons and the output level. It
// reuses the window, browser and display code of the subcommands and keeps no state between
// calls, so any lane may call it at any time. Every wait is bounded: at most three 300 ms pauses
// for a browser that builds its tree lazily, 1.5 s for an application to open, ten 20 ms polls
// after a close and eight after a prompt button.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/chain/backend.h"
#include "platform/ax.h"

namespace trel::backends {

// Messaging time-outs of the application elements each operation asks.
inline constexpr float FRONT_WINDOW_TIMEOUT_S = 0.25f;
inline constexpr float APP_TABS_TIMEOUT_S = 0.35f;
inline constexpr float BROWSER_URL_TIMEOUT_S = 0.3f;
inline constexpr float FRONTMOST_SET_TIMEOUT_S = 0.3f;
inline constexpr float WINDOW_ACTION_TIMEOUT_S = 0.5f;
inline constexpr float WINDOW_GEOMETRY_TIMEOUT_S = 1.0f;

// A browser that shows no windows is read again this often, this far apart, after priming.
inline constexpr int BROWSER_PRIME_REREADS = 3;
inline constexpr int64_t BROWSER_PRIME_REREAD_MS = 300;
// How long activation waits for the workspace to open an application.
inline constexpr double LAUNCH_WAIT_S = 1.5;
// The page-address search inside a window.
inline constexpr int64_t PAGE_ADDRESS_SEARCH_MAX = 150;
inline constexpr int64_t PAGE_ADDRESS_SEARCH_DEPTH = 7;
// raiseWindow's rectangle: x, y and width each strictly closer than this.
inline constexpr double RAISE_RECT_TOLERANCE = 12.0;
// moveWindow's read-back counts as exact within this, on each of x, y, width and height.
inline constexpr double MOVE_EXACT_TOLERANCE = 2.0;
// Polls after a close press and after a prompt button.
inline constexpr int CLOSE_POLLS = 10;
inline constexpr int PROMPT_POLLS = 8;
inline constexpr int64_t POLL_PAUSE_MS = 20;
// The prompt-button search per container.
inline constexpr int64_t PROMPT_SEARCH_MAX = 120;
inline constexpr int64_t PROMPT_SEARCH_DEPTH = 7;

class MacAppControlBackend final : public daemon::AppControlBackend {
  public:
    // Sleeps the calling thread; tests pass one that moves their clock instead.
    using Pause = std::function<void(int64_t ms)>;

    // `ax` gives desktopState its focused element. Without `pause`, the thread really sleeps.
    explicit MacAppControlBackend(std::shared_ptr<daemon::AccessibilityBackend> ax,
                                  Pause pause = {});

    daemon::BackendResult frontApp() override;
    daemon::BackendResult frontWindow() override;
    daemon::BackendResult runningApps() override;
    daemon::BackendResult listWindows(bool axProbe) override;
    daemon::BackendResult desktopState() override;
    daemon::BackendResult pbState(bool types, std::optional<std::string> fieldText) override;
    daemon::BackendResult displays() override;
    daemon::BackendResult appTabs(int32_t pid) override;
    daemon::BackendResult browserUrl() override;
    daemon::BackendResult activateApp(daemon::Dict target) override;
    daemon::BackendResult raiseWindow(int32_t pid, std::optional<uint32_t> id,
                                      std::optional<daemon::Rect> rect) override;
    daemon::BackendResult closeWindow(int32_t pid, std::optional<uint32_t> id, bool asked) override;
    daemon::BackendResult moveWindow(int32_t pid, daemon::Rect rect,
                                     std::optional<daemon::Rect> match) override;
    daemon::BackendResult windowState(int32_t pid, std::optional<uint32_t> id,
                                      std::string state) override;
    daemon::BackendResult leaveFullscreen(int32_t pid) override;
    daemon::BackendResult promptButton(int32_t pid, std::optional<uint32_t> id,
                                       std::string choice) override;
    daemon::BackendResult audioVolume(std::optional<float> setTo) override;
    daemon::BackendResult audioMute(std::optional<bool> mute) override;

    // The application's accessibility windows; for a browser with a lazily built tree that shows
    // none, primes it and reads again up to BROWSER_PRIME_REREADS times. Never fails.
    std::vector<platform::AXElement> axWindowsWithBrowserPrime(pid_t pid,
                                                               const platform::AXElement& appEl);
    // The first "http://" or "https://" page address of a web area below `root` (menu bars,
    // toolbars and sheets skipped, web areas never entered); nothing otherwise.
    static std::optional<std::string> readWebAreaUrl(const platform::AXElement& root);
    // Opens (or launches) the application bundle with activation and waits at most LAUNCH_WAIT_S:
    // true when the workspace answered an application without an error in time.
    static bool openAppViaLaunchServices(const std::string& bundlePath);

  private:
    void pause(int64_t ms) const;

    const std::shared_ptr<daemon::AccessibilityBackend> ax_;
    const Pause pause_;
};

// How a save-prompt button's label reads: its title, else its description, trimmed and
// lower-cased. Pure helpers of promptButton, exposed for tests.
struct PromptCandidate {
    platform::AXElement el;
    std::string title;
    bool isDefault = false;
    bool isCancel = false;
};
// The index of the candidate for "save", "discard" or "cancel" (already lower-cased); nothing
// when none fits.
std::optional<size_t> choosePromptButton(const std::vector<PromptCandidate>& candidates,
                                         std::string_view choice);

}  // namespace trel::backends
