#pragma once
// The automation permission layer of the scripted sources: the five applications, the probe
// statuses within one shared budget, the status cache file, the hidden launch, the gate every
// scripted op calls first, and the consent request. Main thread (the probes run on workers).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/frame/local_source.h"

namespace trel::sources {

struct W3App {
    std::string_view key, bundle, name;
};

inline constexpr W3App W3_APPS[] = {
    {"notes", "com.apple.Notes", "Notes"},        {"messages", "com.apple.MobileSMS", "Messages"},
    {"mail", "com.apple.mail", "Mail"},           {"music", "com.apple.Music", "Music"},
    {"spotify", "com.spotify.client", "Spotify"},
};

inline constexpr double W3_PROBE_BUDGET = 0.75;
inline constexpr double W3_SLOW_TTL = 86400.0;
inline constexpr double W3_LAUNCH_TIMEOUT = 12;
inline constexpr double W3_CONSENT_TIMEOUT = 90;
inline constexpr double W3_FRONT_WATCH = 1.5;
inline constexpr double W3_WAIT_SLICE = 0.03;

inline constexpr std::string_view W3_GRANTED = "granted";
inline constexpr std::string_view W3_DENIED = "denied";
inline constexpr std::string_view W3_NOT_DETERMINED = "not-determined";
inline constexpr std::string_view W3_NOT_INSTALLED = "not_installed";
inline constexpr std::string_view W3_UNKNOWN = "unknown";

// The application of a key; nullptr for any other key.
const W3App* w3App(std::string_view key);

// The status word of each distinct bundle identifier. Applications not installed, not running
// or marked slow are answered without a probe; the others are probed in parallel and all of them
// together wait at most `timeout` seconds.
std::map<std::string, std::string> w3AutomationStatuses(const std::vector<std::string>& bundles,
                                                        double timeout = W3_PROBE_BUDGET);
std::string w3AutomationStatus(const std::string& bundle);

// The cache: $HOME/Library/Caches/trel-ax/automation.json, read in full at every lookup. A file
// that is missing, not a regular file or not a JSON object of objects reads as empty.
std::string w3CachePath();
std::map<std::string, nlohmann::json> w3CacheLoad();
// Stores a status ("granted" and "denied" kept, any other word removes it) and/or sets (true) or
// clears (false) the slow mark, rewriting the whole file (0600) through a temporary file.
// Failures to write are ignored.
void w3CacheSave(const std::string& bundle, const std::optional<std::string>& status,
                 std::optional<bool> slow);
std::optional<std::string> w3CachedStatus(const std::string& bundle);
bool w3IsSlow(const std::string& bundle);

std::optional<std::string> w3AppURL(const std::string& bundle);
bool w3Running(const std::string& bundle);
// Runs the main run loop in slices until `condition` holds (true) or `timeout` passes (false).
bool w3Wait(double timeout, const std::function<bool()>& condition);
// Starts the application hidden, without taking the front from the user's application; true
// when it runs afterwards.
bool w3Launch(const std::string& bundle, double timeout = W3_LAUNCH_TIMEOUT);

// Nothing when the application of `key` may be scripted now; otherwise the reply that ends the
// op (bad_input, failed or access_off).
std::optional<Reply> w3Gate(std::string_view key);
// Makes the system ask the user for the application's consent when nobody has asked (or the
// answer is unknown), and stores what the consent script showed.
void w3RequestAutomation(std::string_view key);

}  // namespace trel::sources
