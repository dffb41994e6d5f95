#include "dump/observe/child_read.h"

#include "platform/posix/subprocess.h"

namespace trel::dump {

using nlohmann::json;

std::optional<json> captureReadCommand(const std::vector<std::string>& arguments) {
    // Argument zero is not trusted to name this program: without the system's answer there is
    // nothing to run.
    std::optional<std::string> path = platform::posix::runningExecutablePath();
    if (!path || path->empty()) return std::nullopt;
    auto run = platform::posix::runCapturingOutput(*path, arguments, CHILD_READ_TIMEOUT_S,
                                                   CHILD_READ_KILL_GRACE_S, CHILD_READ_MAX_BYTES);
    if (!run || run->timedOut || !run->exitStatus || *run->exitStatus != 0) return std::nullopt;
    json parsed = json::parse(run->out, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_structured()) return std::nullopt;
    return parsed;
}

std::optional<std::string> nestedReadFailure(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto ok = value.find("ok");
    auto error = value.find("error");
    bool hasTextError = error != value.end() && error->is_string();
    if (ok != value.end() && ok->is_boolean() && !ok->get<bool>())
        return hasTextError ? error->get<std::string>() : std::string("read-failed");
    if (hasTextError) return error->get<std::string>();
    return std::nullopt;
}

}  // namespace trel::dump
