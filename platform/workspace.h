#pragma once
// The workspace: running applications. Answers are snapshots; any thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"
#include "platform/observer_token.h"

namespace trel::platform {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

// NSApplicationActivationOptions, with the platform's values.
inline constexpr uint32_t ACTIVATE_ALL_WINDOWS = 1 << 0;
inline constexpr uint32_t ACTIVATE_IGNORING_OTHER_APPS = 1 << 1;

// What signal 0 tells about a process: it exists, there is none (ESRCH), or the probe failed
// otherwise (EPERM: it exists but belongs to someone else).
enum class ProcessProbe { Exists, NoSuchProcess, OtherFailure };

struct RunningApplication {
    pid_t pid = -1;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundlePath;
    std::optional<std::string> executablePath;
    ActivationPolicy activationPolicy = ActivationPolicy::Regular;
    bool active = false;
    bool hidden = false;
    bool terminated = false;
};

class Workspace {
  public:
    virtual ~Workspace() = default;
    // Every running application, in launch order. Empty when the workspace cannot be asked.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    virtual std::optional<RunningApplication> application(pid_t pid) = 0;
    // The running application of the element that the system-wide accessibility element names in
    // "AXFocusedApplication", read within the system-wide messaging time-out and counted nowhere:
    // absent when the read fails, answers no element or one of a pid below 1, or no application
    // of that pid runs. The read and application() of its pid; one exchange here, as the lookup
    // on the platform asks no other process.
    virtual std::optional<RunningApplication> focusedApplication();
    // Activates the running application of `pid` (no options); false when none runs or it
    // refused. The answer does not wait for the activation to be seen.
    virtual bool activate(pid_t pid) { return activate(pid, 0); }
    // The same with NSApplicationActivationOptions (ACTIVATE_IGNORING_OTHER_APPS, …).
    virtual bool activate(pid_t, uint32_t /*options*/) { return false; }
    // Calls `handler` on the main run loop with the pid of each application that becomes active,
    // while the token is held.
    virtual std::shared_ptr<ObserverToken> observeDidActivateApplication(
        std::function<void(pid_t)>) {
        return nullptr;
    }
    // Opens the application at its bundle path (launching it when it is not running) and, with
    // `activates`, brings it to the front. Returns at once; `completion` runs later on a
    // framework thread with the application, or with an error text. It may run after the caller
    // stopped waiting, so it must own what it writes.
    using OpenCompletion = std::function<void(const std::optional<RunningApplication>& app,
                                              const std::optional<std::string>& error)>;
    virtual void openApplication(const std::string& /*bundlePath*/, bool /*activates*/,
                                 OpenCompletion completion) {
        completion(std::nullopt, std::string("no workspace"));
    }
    // How openApplication(path, configuration, …) opens: NSWorkspaceOpenConfiguration's options.
    struct OpenConfiguration {
        bool activates = true;
        bool hides = false;
        bool addsToRecentItems = true;
        // A second process even when the application runs already (the system may still hand
        // back the running one, for an application that allows only one).
        bool createsNewInstance = false;
        // The launch arguments of a process it starts.
        std::vector<std::string> arguments;
    };
    // As openApplication above, with every option of the configuration.
    virtual void openApplication(const std::string& bundlePath,
                                 const OpenConfiguration& configuration,
                                 OpenCompletion completion) {
        openApplication(bundlePath, configuration.activates, std::move(completion));
    }
    // Opens files (paths) with the application at its bundle path, under the configuration; the
    // completion as above.
    virtual void openFiles(const std::vector<std::string>& /*paths*/,
                           const std::string& /*bundlePath*/,
                           const OpenConfiguration& /*configuration*/, OpenCompletion completion) {
        completion(std::nullopt, std::string("no workspace"));
    }
    // The information dictionary (Info.plist) of the bundle at a path; absent when there is no
    // bundle there or it has none. One exchange here.
    virtual std::optional<AXDictionary> bundleInfo(const std::string& /*bundlePath*/) {
        return std::nullopt;
    }
    // The installed application's bundle path for a bundle identifier (the workspace's URL for
    // it); absent when none is installed. One exchange here.
    virtual std::optional<std::string> urlForApplication(const std::string& /*bundleId*/) {
        return std::nullopt;
    }
    // Hides the running application of `pid`; false when none runs or it refused.
    virtual bool hide(pid_t) { return false; }
    // The program that opens an application by bundle identifier when run as `<path> -b <id>`
    // (launching it when needed and bringing it to the front); it exits 0 on success. Local.
    virtual std::string launcherPath() { return "/usr/bin/open"; }
    // kill(pid, 0): whether a process exists. Local on the platform; one exchange here.
    virtual ProcessProbe probeProcess(pid_t) { return ProcessProbe::NoSuchProcess; }
};

}  // namespace trel::platform
