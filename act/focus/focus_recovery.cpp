#include "act/focus/focus_recovery.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "act/focus/synthetic_focus.h"
#include "platform/clock.h"
#include "platform/posix/state_dir.h"
#include "platform/services.h"

namespace trel::act {
namespace {

constexpr std::string_view FOCUS_RECOVERY_FILE = "trel-ax-focus-recovery.json";
// The note is a few dozen bytes; anything far larger is not ours to parse.
constexpr size_t FOCUS_RECOVERY_MAX_BYTES = 4096;

std::optional<std::string> readFile(const std::string& path) {
    auto fd = platform::posix::openStateFileForReading(path);
    if (!fd) return std::nullopt;
    std::string text;
    char buf[1024];
    bool ok = true;
    while (true) {
        ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > FOCUS_RECOVERY_MAX_BYTES) {
            ok = false;
            break;
        }
    }
    ::close(*fd);
    if (!ok) return std::nullopt;
    return text;
}

std::optional<nlohmann::json> readNote(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// An integer of the note within [lo, hi]; fractions, other types and values out of range are
// not the note's values (a wrapped pid could name an unrelated process).
std::optional<int64_t> integerIn(const nlohmann::json& note, const char* key, int64_t lo,
                                 int64_t hi) {
    auto it = note.find(key);
    if (it == note.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(hi))
        return std::nullopt;
    int64_t v = it->get<int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

constexpr int64_t INT32_HI = std::numeric_limits<int32_t>::max();
constexpr int64_t UINT32_HI = std::numeric_limits<uint32_t>::max();

std::optional<int64_t> notePid(const nlohmann::json& n, const char* key) {
    return integerIn(n, key, 1, INT32_HI);
}
std::optional<int64_t> noteWindow(const nlohmann::json& n, const char* key) {
    return integerIn(n, key, 1, UINT32_HI);
}

bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

}  // namespace

std::optional<std::string> focusRecoveryFile() {
    auto dir = platform::posix::userStateDirectory();
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(FOCUS_RECOVERY_FILE);
}

void noteFocusRecovery(int32_t pid, uint32_t windowId, std::optional<uint32_t> restoreKey) {
    auto path = focusRecoveryFile();
    if (!path) return;
    nlohmann::json note = {{"pid", pid},
                           {"windowId", windowId},
                           {"helper", static_cast<int64_t>(::getpid())},
                           {"at", platform::clock().wallNow()}};
    if (restoreKey && *restoreKey != windowId) note["restoreKey"] = *restoreKey;
    if (!note.contains("restoreKey")) {
        // A later note of the same window by the same process keeps the key window saved earlier.
        if (auto old = readNote(*path)) {
            if (notePid(*old, "pid") == pid && noteWindow(*old, "windowId") == windowId &&
                notePid(*old, "helper") == ::getpid()) {
                if (auto key = noteWindow(*old, "restoreKey")) note["restoreKey"] = *key;
            }
        }
    }
    std::string text = note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)platform::posix::atomicWriteFile(*path, text);
}

void clearFocusRecovery() {
    if (auto path = focusRecoveryFile()) (void)::unlink(path->c_str());
}

bool focusRecoveryApplies(double age, double maxAge) {
    return age >= 0 && age <= maxAge;
}

void recoverAbandonedFocus() {
    auto path = focusRecoveryFile();
    if (!path) return;
    auto note = readNote(*path);
    if (!note) {
        clearFocusRecovery();
        return;
    }
    auto pid = notePid(*note, "pid");
    auto windowId = noteWindow(*note, "windowId");
    auto helper = notePid(*note, "helper");
    auto at = note->find("at");
    if (!pid || !windowId || !helper || at == note->end() || !at->is_number() ||
        !std::isfinite(at->get<double>())) {
        clearFocusRecovery();
        return;
    }
    // The writer is alive and will take its focus back itself.
    if (*helper != ::getpid() && processExists(static_cast<pid_t>(*helper))) return;

    double age = platform::clock().wallNow() - at->get<double>();
    auto app = platform::workspace().application(static_cast<pid_t>(*pid));
    if (focusRecoveryApplies(age) && app && !app->terminated) {
        (void)postSyntheticFocus(static_cast<int32_t>(*pid), static_cast<uint32_t>(*windowId),
                                 false);
        if (auto key = noteWindow(*note, "restoreKey"))
            (void)postMakeKey(static_cast<int32_t>(*pid), static_cast<uint32_t>(*key));
    }
    clearFocusRecovery();
}

}  // namespace trel::act
