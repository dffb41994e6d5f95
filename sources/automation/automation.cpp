#include "sources/automation/automation.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/runloop.h"
#include "platform/scripting.h"
#include "platform/services.h"
#include "sources/scripts/script_runner.h"

namespace trel::sources {
namespace {

using nlohmann::json;

constexpr std::string_view CACHE_TAIL = "/Library/Caches/trel-ax/automation.json";
constexpr mode_t CACHE_MODE = 0600;
constexpr size_t CACHE_READ_LIMIT = 1 << 20;

// One probe's answer, shared by its worker and the waiting main thread. A delivery is stamped
// with the clock so a probe that answered after the deadline counts as unanswered, also under a
// clock a test moves.
struct W3Box {
    std::mutex lock;
    std::optional<int32_t> value;
    bool done = false;
    double at = 0;
};

std::string homeDirectory() {
    if (auto home = platform::environmentValue("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

std::optional<std::string> readRegularFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > CACHE_READ_LIMIT) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

// Written beside the cache under a name no other writer uses, then renamed over it.
void replaceFile(const std::string& path, const std::string& content) {
    static std::atomic<uint64_t> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." +
                           std::to_string(serial.fetch_add(1)) + "." +
                           std::to_string(static_cast<uint64_t>(platform::clock().wallNow() * 1e6));
        int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CACHE_MODE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return;
        }
        (void)::fchmod(fd, CACHE_MODE);
        size_t at = 0;
        bool ok = true;
        while (at < content.size()) {
            ssize_t n = ::write(fd, content.data() + at, content.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            at += static_cast<size_t>(n);
        }
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
        return;
    }
}

std::string cachedOr(const std::string& bundle, std::string_view fallback) {
    auto cached = w3CachedStatus(bundle);
    return cached ? *cached : std::string(fallback);
}

void runSlice() {
    (void)platform::RunLoop::main().runFor(W3_WAIT_SLICE);
}

std::optional<pid_t> frontPidOf(const std::string& bundle) {
    auto front = platform::workspace().frontmostApplication();
    if (front && front->bundleIdentifier == bundle) return front->pid;
    return std::nullopt;
}

}  // namespace

const W3App* w3App(std::string_view key) {
    for (const auto& app : W3_APPS)
        if (app.key == key) return &app;
    return nullptr;
}

std::string w3CachePath() {
    return homeDirectory() + std::string(CACHE_TAIL);
}

std::map<std::string, json> w3CacheLoad() {
    std::map<std::string, json> out;
    auto bytes = readRegularFile(w3CachePath());
    if (!bytes) return out;
    json parsed = json::parse(*bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return out;
    for (const auto& [bundle, entry] : parsed.items()) {
        if (!entry.is_object()) return {};
        out[bundle] = entry;
    }
    return out;
}

void w3CacheSave(const std::string& bundle, const std::optional<std::string>& status,
                 std::optional<bool> slow) {
    auto cache = w3CacheLoad();
    json entry = cache.count(bundle) ? cache[bundle] : json::object();
    if (status) {
        if (*status == W3_GRANTED || *status == W3_DENIED)
            entry["status"] = *status;
        else
            entry.erase("status");
    }
    if (slow) {
        if (*slow)
            entry["slowAt"] = platform::clock().wallNow();
        else
            entry.erase("slowAt");
    }
    cache[bundle] = std::move(entry);
    const std::string path = w3CachePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    json whole = json::object();
    for (auto& [key, value] : cache) whole[key] = std::move(value);
    std::string content = whole.dump(-1, ' ', false, json::error_handler_t::replace);
    replaceFile(path, content);
}

std::optional<std::string> w3CachedStatus(const std::string& bundle) {
    auto cache = w3CacheLoad();
    auto it = cache.find(bundle);
    if (it == cache.end()) return std::nullopt;
    auto status = it->second.find("status");
    if (status == it->second.end() || !status->is_string()) return std::nullopt;
    return status->get<std::string>();
}

bool w3IsSlow(const std::string& bundle) {
    auto cache = w3CacheLoad();
    auto it = cache.find(bundle);
    if (it == cache.end()) return false;
    auto at = it->second.find("slowAt");
    if (at == it->second.end() || !at->is_number()) return false;
    return platform::clock().wallNow() - at->get<double>() < W3_SLOW_TTL;
}

std::optional<std::string> w3AppURL(const std::string& bundle) {
    return platform::workspace().urlForApplication(bundle);
}

bool w3Running(const std::string& bundle) {
    for (const auto& app : platform::workspace().runningApplications())
        if (!app.terminated && app.bundleIdentifier == bundle) return true;
    return false;
}

bool w3Wait(double timeout, const std::function<bool()>& condition) {
    const double deadline = platform::clock().now() + timeout;
    if (condition()) return true;
    for (;;) {
        if (platform::clock().now() >= deadline) return false;
        runSlice();
        if (condition()) return true;
    }
}

std::map<std::string, std::string> w3AutomationStatuses(const std::vector<std::string>& bundles,
                                                        double timeout) {
    std::map<std::string, std::string> result;
    struct Pending {
        std::string bundle;
        std::shared_ptr<W3Box> box;
    };
    std::vector<Pending> pending;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (const auto& bundle : bundles) {
        if (result.count(bundle)) continue;
        if (!w3AppURL(bundle)) {
            result[bundle] = W3_NOT_INSTALLED;
            continue;
        }
        auto cached = w3CachedStatus(bundle);
        if (!w3Running(bundle)) {
            result[bundle] = cached ? *cached : std::string(W3_NOT_DETERMINED);
            continue;
        }
        if (w3IsSlow(bundle)) {
            result[bundle] = cached ? *cached : std::string(W3_UNKNOWN);
            continue;
        }
        auto box = std::make_shared<W3Box>();
        result[bundle] = "";  // decided below
        platform::globalQueue(platform::QoS::Default).async([bundle, box, go = released] {
            // Asked once the deadline is set, so its answer is timed against it exactly.
            go.wait();
            int32_t code = platform::scripting().automationPermissionStatus(bundle);
            std::lock_guard<std::mutex> lock(box->lock);
            box->value = code;
            box->done = true;
            box->at = platform::clock().now();
        });
        pending.push_back({bundle, std::move(box)});
    }
    const double deadline = platform::clock().now() + timeout;
    release.set_value();
    if (pending.empty()) return result;

    auto allDone = [&] {
        for (const auto& p : pending) {
            std::lock_guard<std::mutex> lock(p.box->lock);
            if (!p.box->done) return false;
        }
        return true;
    };
    while (!allDone() && platform::clock().now() < deadline) runSlice();

    for (const auto& p : pending) {
        std::optional<int32_t> code;
        {
            std::lock_guard<std::mutex> lock(p.box->lock);
            if (p.box->done && p.box->at <= deadline) code = p.box->value;
        }
        std::string& word = result[p.bundle];
        if (!code) {
            w3CacheSave(p.bundle, std::nullopt, true);
            word = cachedOr(p.bundle, W3_UNKNOWN);
        } else if (*code == platform::AE_NO_ERR) {
            word = W3_GRANTED;
            w3CacheSave(p.bundle, word, std::nullopt);
        } else if (*code == platform::AE_WOULD_REQUIRE_USER_CONSENT) {
            word = W3_NOT_DETERMINED;
            w3CacheSave(p.bundle, word, std::nullopt);
        } else if (*code == platform::AE_PROC_NOT_FOUND) {
            word = cachedOr(p.bundle, W3_NOT_DETERMINED);
        } else {
            word = W3_DENIED;
            w3CacheSave(p.bundle, word, std::nullopt);
        }
    }
    return result;
}

std::string w3AutomationStatus(const std::string& bundle) {
    auto statuses = w3AutomationStatuses({bundle});
    auto it = statuses.find(bundle);
    return it == statuses.end() ? std::string(W3_UNKNOWN) : it->second;
}

bool w3Launch(const std::string& bundle, double timeout) {
    if (w3Running(bundle)) return true;
    auto url = w3AppURL(bundle);
    if (!url) return false;
    auto& workspace = platform::workspace();
    auto previous = workspace.frontmostApplication();
    platform::Workspace::OpenConfiguration configuration;
    configuration.activates = false;
    configuration.hides = true;
    configuration.addsToRecentItems = false;
    workspace.openApplication(*url, configuration, [](const auto&, const auto&) {});
    if (!w3Wait(timeout, [&] { return w3Running(bundle); })) return false;
    (void)w3Wait(W3_FRONT_WATCH, [&] { return frontPidOf(bundle).has_value(); });
    if (frontPidOf(bundle)) {
        for (const auto& app : workspace.runningApplications()) {
            if (app.terminated || app.bundleIdentifier != bundle) continue;
            (void)workspace.hide(app.pid);
            break;
        }
        if (previous) (void)workspace.activate(previous->pid);
    }
    return true;
}

std::optional<Reply> w3Gate(std::string_view key) {
    const W3App* app = w3App(key);
    if (!app) return lsFail("bad_input", "unknown source");
    const std::string bundle(app->bundle);
    if (!w3AppURL(bundle)) return lsFail("failed", W3_NOT_INSTALLED);
    if (w3CachedStatus(bundle) == W3_DENIED && !w3Running(bundle)) return lsFail("access_off", key);
    if (!w3Launch(bundle, W3_LAUNCH_TIMEOUT))
        return lsFail("failed", std::string(app->name) + " did not start");
    const std::string status = w3AutomationStatus(bundle);
    if (status == W3_UNKNOWN) return lsFail("access_off", std::string(key) + "_unconfirmed");
    if (status != W3_GRANTED) return lsFail("access_off", key);
    return std::nullopt;
}

void w3RequestAutomation(std::string_view key) {
    const W3App* app = w3App(key);
    if (!app) return;
    const std::string bundle(app->bundle);
    if (!w3AppURL(bundle) || !w3Launch(bundle, W3_LAUNCH_TIMEOUT)) return;
    const std::string status = w3AutomationStatus(bundle);
    bool ask = status == W3_NOT_DETERMINED || status == W3_UNKNOWN ||
               (status == W3_DENIED && w3IsSlow(bundle));
    if (!ask) return;
    // The bundle identifier is one of the table's own, never outside input.
    const std::string script = "tell application id \"" + bundle + "\" to get name";
    ScriptRun run = w3OsascriptRaw(script, W3_CONSENT_TIMEOUT);
    if (run.status == 0) {
        w3CacheSave(bundle, std::string(W3_GRANTED), std::nullopt);
        return;
    }
    if (w3ErrorNumberIs(run.error, platform::AE_NOT_PERMITTED))
        w3CacheSave(bundle, std::string(W3_DENIED), std::nullopt);
}

}  // namespace trel::sources
