#include "dump/priming/priming.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/lookup.h"
#include "cli/output.h"
#include "dump/priming/browser_bundles.h"
#include "platform/runloop.h"
#include "platform/services.h"

namespace trel::dump {
namespace {

constexpr std::array<std::string_view, 2> GECKO_MARKERS{"firefox", "mozilla"};
constexpr std::array<std::string_view, 7> CHROMIUM_MARKERS{
    "chrome", "chromium", "edgemac", "brave", "vivaldi", "operasoftware", "thebrowser"};
constexpr std::array<std::string_view, 12> ELECTRON_BUNDLE_HINTS{
    "com.microsoft.vscode", "com.todesktop.",      "com.tinyspeck.slackmacgap", "notion.id",
    "com.linear",           "md.obsidian",         "com.spotify.client",        "com.hnc.discord",
    "com.figma.desktop",    "com.postmanlabs.mac", "com.github.atom",           "com.electron.",
};
constexpr std::array<std::string_view, 11> ELECTRON_NAME_HINTS{
    "visual studio code", "code",    "cursor",  "slack", "notion",  "linear",
    "obsidian",           "spotify", "discord", "figma", "postman",
};
constexpr std::string_view ELECTRON_FRAMEWORK = "Contents/Frameworks/Electron Framework.framework";

// Bundle identifiers are ASCII; lower-casing them needs no locale.
std::string lower(std::string_view s) {
    return ax::lowercased(s);
}

template <size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& markers) {
    for (std::string_view m : markers)
        if (text.find(m) != std::string::npos) return true;
    return false;
}

bool trueNumber(const platform::AXValue& v) {
    return ax::boolOf(v).value_or(false);
}

}  // namespace

std::optional<std::string> browserLazyA11yAttribute(const std::optional<std::string>& bundleId) {
    if (!bundleId) return std::nullopt;
    const std::string b = lower(*bundleId);
    if (b.find("safari") != std::string::npos) return std::nullopt;
    if (containsAny(b, GECKO_MARKERS)) return "AXEnhancedUserInterface";
    if (containsAny(b, CHROMIUM_MARKERS)) return "AXEnhancedUserInterface";
    return std::nullopt;
}

bool browserA11yDebounced(const std::optional<std::string>& bundleId) {
    if (!bundleId) return false;
    const std::string b = lower(*bundleId);
    return browserLazyA11yAttribute(b) && !containsAny(b, GECKO_MARKERS);
}

bool enableBrowserA11yIfNeeded(const RunningApplication& app, const platform::AXElement& appEl) {
    std::optional<std::string> attr = browserLazyA11yAttribute(app.bundleIdentifier);
    if (!attr) return false;
    if (trueNumber(ax::copyAttr(appEl, *attr))) return false;
    platform::AXError e =
        platform::ax().setAttributeValue(appEl, *attr, platform::AXValue::boolean(true));
    const std::string bundle = app.bundleIdentifier.value_or("?");
    const std::string code = std::to_string(platform::code(e));
    if (trueNumber(ax::copyAttr(appEl, *attr))) {
        cli::warn("trel-ax: enabled " + *attr + " on " + bundle + " (set AXError " + code +
                  ") — browser will build its full web a11y tree");
        return true;
    }
    cli::warn("trel-ax: " + *attr + " did not stick on " + bundle + " (set AXError " + code + ")");
    return false;
}

void primeBrowserA11y(const std::unordered_set<int32_t>& excluding) {
    if (!platform::ax().isProcessTrusted()) return;
    for (const RunningApplication& app : platform::workspace().runningApplications()) {
        if (excluding.count(app.pid) || !browserLazyA11yAttribute(app.bundleIdentifier) ||
            app.terminated)
            continue;
        (void)enableBrowserA11yIfNeeded(app, platform::AXElement::application(app.pid));
    }
}

bool isBrowserApp(const RunningApplication& app) {
    if (!app.bundleIdentifier) return false;
    const std::string b = lower(*app.bundleIdentifier);
    return cli::contains(dump::BROWSER_BUNDLE_IDS, b) ||
           containsAny(b, dump::BROWSER_BUNDLE_MARKERS);
}

std::optional<RunningApplication> liveFrontmostApplication() {
    // Not counted: the front-application query is not a read of the target's tree.
    auto focused = [] {
        ax::ScopedMessagingTimeout quick(platform::AXElement::systemWide(),
                                         FRONT_APP_QUERY_TIMEOUT_S);
        return platform::workspace().focusedApplication();
    }();
    if (focused) return focused;
    std::optional<platform::AXValue> list = platform::windowServer().copyWindowInfo(
        platform::WINDOW_LIST_ON_SCREEN_ONLY | platform::WINDOW_LIST_EXCLUDE_DESKTOP_ELEMENTS,
        platform::NULL_WINDOW_ID);
    if (list && list->array() != nullptr) {
        for (const platform::AXValue& row : *list->array()) {
            const platform::AXDictionary* d = row.dictionary();
            if (d == nullptr) continue;
            auto field = [d](std::string_view key) -> const platform::AXValue* {
                auto it = d->find(key);
                return it == d->end() ? nullptr : &it->second;
            };
            const platform::AXValue* layer = field(platform::WINDOW_LAYER_KEY);
            if (layer == nullptr || !layer->integer() || *layer->integer() != 0) continue;
            if (const platform::AXValue* alpha = field(platform::WINDOW_ALPHA_KEY)) {
                if (auto a = alpha->number(); a && *a <= 0) continue;
            }
            const platform::AXValue* owner = field(platform::WINDOW_OWNER_PID_KEY);
            if (owner == nullptr || !owner->integer() || *owner->integer() < 1) continue;
            auto app = platform::workspace().application(static_cast<pid_t>(*owner->integer()));
            if (app && app->activationPolicy == platform::ActivationPolicy::Regular) return app;
        }
    }
    return platform::workspace().frontmostApplication();
}

ElectronA11yPrimer& ElectronA11yPrimer::shared() {
    static ElectronA11yPrimer* primer = new ElectronA11yPrimer();  // lives for the process
    return *primer;
}

bool ElectronA11yPrimer::isElectronApp(const RunningApplication& app) {
    if (app.bundleIdentifier && containsAny(lower(*app.bundleIdentifier), ELECTRON_BUNDLE_HINTS))
        return true;
    if (app.localizedName &&
        cli::contains(ELECTRON_NAME_HINTS, lower(ax::trimmedWhitespace(*app.localizedName))))
        return true;
    if (app.bundlePath) {
        std::string path = *app.bundlePath;
        if (!path.empty() && path.back() != '/') path += '/';
        path += ELECTRON_FRAMEWORK;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return true;
    }
    return false;
}

bool ElectronA11yPrimer::primeIfNeeded(const RunningApplication& app,
                                       const std::optional<platform::AXElement>& appEl,
                                       bool async) {
    const int32_t pid = app.pid;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (primed_.contains(pid) || nonElectronSet_.count(pid)) return false;
    }
    if (!isElectronApp(app)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (nonElectronSet_.size() >= maxTracked) nonElectronSet_.clear();
        nonElectronSet_.insert(pid);
        return false;
    }
    const platform::AXElement element = appEl.value_or(platform::AXElement::application(pid));
    if (async) {
        markPrimed(pid);
        ++pendingAsync_;
        platform::globalQueue(platform::QoS::Utility).async([this, element, pid] {
            (void)primeStep(element, pid);
            --pendingAsync_;
        });
        return true;
    }
    return primeStep(element, pid);
}

bool ElectronA11yPrimer::primeStep(const platform::AXElement& element, pid_t pid) {
    ax::ScopedMessagingTimeout quick(element, ELECTRON_PRIME_TIMEOUT_S);
    if (trueNumber(ax::copyAttr(element, "AXManualAccessibility"))) {
        markPrimed(pid);
        return false;
    }
    platform::AXError e = platform::ax().setAttributeValue(element, "AXManualAccessibility",
                                                           platform::AXValue::boolean(true));
    const bool reads = trueNumber(ax::copyAttr(element, "AXManualAccessibility"));
    if (e == platform::AXError::Success || reads) {
        markPrimed(pid);
        return true;
    }
    return false;
}

void PrimedPidRecord::markPrimed(int32_t pid) {
    if (set.insert(pid).second) pids.push_back(pid);
    while (pids.size() > maxTracked) {
        set.erase(pids.front());
        pids.pop_front();
    }
}

void ElectronA11yPrimer::markPrimed(int32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    primed_.markPrimed(pid);
}

}  // namespace trel::dump
