#pragma once
// Which bundles are web browsers, by exact identifier or by a marker in it.

#include <array>
#include <string_view>

namespace trel::dump {

inline constexpr std::array<std::string_view, 21> BROWSER_BUNDLE_IDS{
    "com.apple.safari",
    "com.apple.safaritechnologypreview",
    "com.google.chrome",
    "com.google.chrome.canary",
    "com.google.chrome.beta",
    "com.google.chrome.dev",
    "org.chromium.chromium",
    "org.mozilla.firefox",
    "org.mozilla.firefoxdeveloperedition",
    "org.mozilla.nightly",
    "company.thebrowser.browser",
    "com.microsoft.edgemac",
    "com.microsoft.edgemac.beta",
    "com.microsoft.edgemac.dev",
    "com.microsoft.edgemac.canary",
    "com.brave.browser",
    "com.brave.browser.beta",
    "com.brave.browser.nightly",
    "com.operasoftware.opera",
    "com.operasoftware.operanext",
    "com.vivaldi.vivaldi",
};

// Tried in this order: "browser" and "safari" come last because they are the loosest.
inline constexpr std::array<std::string_view, 10> BROWSER_BUNDLE_MARKERS{
    "chrome",  "chromium", "firefox", "mozilla", "brave",
    "edgemac", "vivaldi",  "opera",   "browser", "safari",
};

}  // namespace trel::dump
