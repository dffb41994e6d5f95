#pragma once
// Tables and limits of the browser readers: tab roles, how many browsers, windows and tabs, and
// the file-extension labels that are not web addresses.

#include <array>
#include <cstdint>
#include <string_view>

namespace trel::windows {

// Lower-case file extensions the URL normaliser never takes for a top-level domain.
inline constexpr std::array<std::string_view, 80> FILE_EXTENSION_LABELS{
    "md",   "txt",    "json",  "yml", "yaml",    "toml",  "lock",      "log",         "ini",
    "cfg",  "conf",   "env",   "ts",  "tsx",     "js",    "jsx",       "mjs",         "cjs",
    "py",   "rs",     "go",    "sh",  "zsh",     "swift", "rb",        "php",         "java",
    "kt",   "c",      "h",     "cpp", "mm",      "sql",   "css",       "scss",        "html",
    "htm",  "xml",    "svg",   "png", "jpg",     "jpeg",  "gif",       "webp",        "heic",
    "tiff", "ico",    "pdf",   "csv", "zip",     "dmg",   "pkg",       "mov",         "mp4",
    "mp3",  "wav",    "plist", "ttf", "otf",     "woff",  "doc",       "docx",        "xls",
    "xlsx", "ppt",    "pptx",  "key", "numbers", "pages", "xcodeproj", "xcworkspace", "lnk",
    "url",  "webloc", "exe",   "bat", "msi",     "iso",   "tar",       "gz",
};
inline constexpr int64_t MAX_BROWSERS = 8;
inline constexpr std::array<std::string_view, 2> TAB_ROLES{"AXRadioButton", "AXTab"};
inline constexpr int64_t MAX_TABS_PER_WINDOW = 60;
inline constexpr int64_t MAX_BROWSER_WINDOWS = 12;

}  // namespace trel::windows
