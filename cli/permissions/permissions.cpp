#include "cli/permissions/permissions.h"

#include "cli/output.h"
#include "platform/services.h"

namespace trel::cli {
namespace {

std::string grantedWord(bool granted) {
    return granted ? "granted" : "denied";
}

}  // namespace

std::string permMicStatus() {
    switch (platform::permissions().audioCaptureAuthorizationStatus()) {
        case 0:
            return "not-determined";
        case 1:
            return "restricted";
        case 2:
            return "denied";
        case 3:
            return "granted";
        default:
            return "unknown";
    }
}

std::string permScreenStatus() {
    return grantedWord(platform::permissions().preflightScreenCaptureAccess());
}
std::string permAxStatus() {
    return grantedWord(platform::ax().isProcessTrusted());
}
std::string permInputStatus() {
    return grantedWord(platform::permissions().preflightListenEventAccess());
}

void runPermCheck() {
    nlohmann::json out = nlohmann::json::object();
    out["ok"] = true;
    out["mic"] = permMicStatus();
    out["screen"] = permScreenStatus();
    out["ax"] = permAxStatus();
    out["input"] = permInputStatus();
    printJSON(out);
}

void runPermRequest(const std::string& kind) {
    auto& perms = platform::permissions();
    bool granted = false;
    bool status = false;
    if (kind == "screen") {
        granted = perms.requestScreenCaptureAccess();
        status = perms.preflightScreenCaptureAccess();
    } else if (kind == "input") {
        granted = perms.requestListenEventAccess();
        status = perms.preflightListenEventAccess();
    } else {
        printJSON({{"ok", false}, {"error", "unknown-permission"}});
        return;
    }
    printJSON({{"ok", true},
               {"permission", kind},
               {"granted", granted},
               {"status", grantedWord(status)}});
}

}  // namespace trel::cli
