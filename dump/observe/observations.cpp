#include "dump/observe/observations.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <vector>

#include "act/mutate/request.h"
#include "dump/observe/child_read.h"
#include "dump/observe/protocol.h"
#include "dump/observe/subscriptions.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

using nlohmann::json;

// Case-folded and canonically composed, so names equal without regard to case compare equal.
icu::UnicodeString foldedName(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.foldCase();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return s;
    icu::UnicodeString out = nfc->normalize(s, status);
    return U_FAILURE(status) ? s : out;
}

json childRead(const std::vector<std::string>& arguments, const std::string& failureReason,
               bool partialWhenTruncated = false) {
    auto output = captureReadCommand(arguments);
    if (!output) return observationFailure("unavailable", failureReason);
    if (auto failure = nestedReadFailure(*output))
        return observationFailure("unavailable", *failure);
    std::string status = "ok";
    if (partialWhenTruncated && output->is_object()) {
        auto t = output->find("truncated");
        if (t != output->end() && t->is_boolean() && t->get<bool>()) status = "partial";
    }
    std::string version = observationVersion(*output);
    return {{"status", status}, {"data", std::move(*output)}, {"version", version}};
}

json snapshotResult(const json& request, std::optional<int32_t> pid) {
    if (request.contains("region"))
        return observationFailure("invalid", "snapshot-region-unsupported");
    auto snapshot = observationSnapshot(pid);
    if (!snapshot) return observationFailure("unavailable", "snapshot-failed");
    if (auto failure = nestedReadFailure(snapshot->data))
        return observationFailure("unavailable", *failure);
    bool partial = false;
    if (auto p = snapshot->data.find("partial"); p != snapshot->data.end() && p->is_boolean())
        partial = p->get<bool>();
    return {{"status", partial ? "partial" : "ok"},
            {"data", std::move(snapshot->data)},
            {"version", snapshot->version}};
}

}  // namespace

json observationFailure(const char* status, const std::string& reason) {
    return {{"status", status}, {"reason", reason}};
}

void addElementIds(json& dump, int32_t pid, const std::string& version) {
    if (!dump.is_object()) return;
    auto elements = dump.find("elements");
    if (elements == dump.end() || !elements->is_array()) return;
    for (const auto& row : *elements)
        if (!row.is_object()) return;
    int64_t position = 0;
    for (auto& row : *elements) {
        int64_t index = position++;
        if (auto i = row.find("index"); i != row.end() && i->is_number_integer())
            index = i->get<int64_t>();
        row["elementId"] = std::to_string(pid) + ":" + std::to_string(index) + ":" + version;
    }
}

std::optional<ObservationSnapshot> observationSnapshot(std::optional<int32_t> pid) {
    int32_t target = 0;
    if (pid) {
        target = *pid;
    } else if (auto front = platform::workspace().frontmostApplication()) {
        target = front->pid;
    }
    if (target <= 0) return std::nullopt;
    auto dump =
        captureReadCommand({"dump", "--pid=" + std::to_string(target),
                            "--budget-ms=" + std::to_string(SNAPSHOT_BUDGET_MS),
                            "--total-ms=" + std::to_string(SNAPSHOT_TOTAL_MS), "--read-only"});
    if (!dump || !dump->is_object()) return std::nullopt;
    ObservationSnapshot snapshot;
    snapshot.version = observationVersion(*dump);
    snapshot.pid = target;
    snapshot.data = std::move(*dump);
    addElementIds(snapshot.data, target, snapshot.version);
    (void)ensureObservationNotifications(target);
    refreshObservationSubscriptions(target);
    return snapshot;
}

json observationResult(const json& request) {
    auto kindIt = request.find("kind");
    if (kindIt == request.end() || !kindIt->is_string())
        return observationFailure("unavailable", "invalid-kind");
    const std::string kind = kindIt->get<std::string>();

    std::optional<int32_t> pid = act::requestInt32(request, "pid");
    bool appNamed = false;
    if (auto app = request.find("app"); app != request.end() && app->is_string()) {
        const icu::UnicodeString wanted = foldedName(app->get<std::string>());
        std::vector<int32_t> matches;
        for (const auto& running : platform::workspace().runningApplications())
            if (running.localizedName && !running.terminated &&
                foldedName(*running.localizedName) == wanted)
                matches.push_back(running.pid);
        if (matches.empty()) return observationFailure("unavailable", "app-not-running");
        if (matches.size() > 1) return observationFailure("ambiguous", "ambiguous-app");
        if (pid && *pid != matches.front())
            return observationFailure("unavailable", "app-pid-mismatch");
        pid = matches.front();
        appNamed = true;
    }

    if (kind == "windows") {
        if (request.contains("pid") || request.contains("app"))
            return observationFailure("invalid", "windows-does-not-accept-scope");
        return childRead({"windows"}, "windows-failed");
    }
    if (kind == "terminal") {
        if (!pid || *pid < 1) return observationFailure("unavailable", "pid-required");
        return childRead({"terminaltext", std::to_string(*pid)}, "terminal-failed", true);
    }
    if (kind == "tabs") {
        if (!pid) return childRead({"browsertabs"}, "tabs-failed");
        return childRead({"apptabs", std::to_string(*pid)}, "tabs-failed");
    }
    if (kind == "snapshot") return snapshotResult(request, pid);
    if (kind == "element") return elementObservation(request, pid);
    if (kind == "ocr")
        return ocrObservation(request, act::requestInt32(request, "pid") || appNamed);
    if (kind == "wait_for_change") return waitForChangeObservation(request, pid);
    return observationFailure("unavailable", "unsupported-kind");
}

}  // namespace trel::dump
