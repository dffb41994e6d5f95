#include "act/focus/background_probe.h"

#include "act/mutate/proofs.h"
#include "act/mutate/request.h"
#include "ax/private_symbols.h"
#include "platform/services.h"

namespace trel::act {

nlohmann::json backgroundProbe(const nlohmann::json& request) {
    if (!platform::ax().isProcessTrusted()) return refusal("accessibility-denied");
    auto pid = requestInt32(request, "pid");
    auto windowId = requestUInt32(request, "windowId");
    if (!pid || !windowId || *pid < 1 || *windowId == 0) return refusal("invalid-request");
    WindowProof proof = provenWindow(*pid, *windowId);
    return {
        {"status", "ok"},
        {"listen", platform::permissions().preflightListenEventAccess()},
        {"records", ax::getProcessForPIDFn != nullptr && ax::slpsPostEventRecordToFn != nullptr},
        {"getWindow", ax::axGetWindowFn != nullptr},
        {"postToPid", ax::slEventPostToPidFn != nullptr},
        {"window", proof.window ? std::string("ok") : proof.refusal.value_or("window-unresolved")}};
}

}  // namespace trel::act
