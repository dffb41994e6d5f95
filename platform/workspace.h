#pragma once
// The workspace: running applications. Answers are snapshots; any thread.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace trel::platform {

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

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
};

}  // namespace trel::platform
