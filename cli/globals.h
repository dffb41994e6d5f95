#pragma once
// Module-wide constants, tables and start-up state of trel-ax.
//
// Constant tables are constexpr arrays so that start-up builds nothing: sets are arrays of texts
// (ask them with `contains`), maps are arrays of pairs (ask them with `lookup`; maps with integer
// keys are kept sorted and searched by halves). Constants are read from any thread without locking.
// Mutable state is set by `initModuleGlobals` on the main thread before any other thread exists;
// afterwards each variable is owned, and guarded, by the subsystem named in its group's comment.

#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/ax.h"
#include "platform/runloop.h"
#include "platform/symbols.h"

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// Objects of subsystems that hold them in module state; their owners define them.
namespace trel::platform {
class Event;
class EventTap;
class RunLoopSource;
class HIDDevice;
class ActivityToken;
class ObserverToken;
}  // namespace trel::platform
namespace trel::act {
struct MutationRefs;
}
namespace trel::voice {
class KnockDetector;
// fnControl must be the enumerator of value 0: the trigger starts as fn-control.
enum class PttTrigger : uint8_t;
}  // namespace trel::voice
namespace trel::perception {
class EyesEmitter;
}
namespace trel::windows {
class FocusGuard;
}

namespace trel::cli {

// ---- Lookup helpers -----------------------------------------------------------------------------

template <class K, class V, size_t N>
using ConstMap = std::array<std::pair<K, V>, N>;

// Whether a constant set (any array) holds the value. Linear: the sets are small.
template <class Set, class T>
constexpr bool contains(const Set& set, const T& value) {
    for (const auto& entry : set) {
        if (entry == value) return true;
    }
    return false;
}

template <class K, class V, size_t N>
constexpr bool sortedByKey(const ConstMap<K, V, N>& map) {
    for (size_t i = 1; i < N; ++i) {
        if (!(map[i - 1].first < map[i].first)) return false;
    }
    return true;
}

// The value of a key in a constant map, or nothing. Integer keys are searched by halves (those
// maps are sorted, which a static_assert below each one checks); text keys linearly.
template <class K, class V, size_t N, class Key>
constexpr std::optional<V> lookup(const ConstMap<K, V, N>& map, const Key& key) {
    if constexpr (std::is_integral_v<K>) {
        auto it =
            std::lower_bound(map.begin(), map.end(), key,
                             [](const std::pair<K, V>& e, const Key& k) { return e.first < k; });
        if (it != map.end() && it->first == key) return it->second;
    } else {
        for (const auto& entry : map) {
            if (entry.first == key) return entry.second;
        }
    }
    return std::nullopt;
}

// A constant list of names as the platform's array of texts, built once on first use (thread-safe).
template <const auto& List>
const std::vector<std::string>& platformArray() {
    static const std::vector<std::string> array(List.begin(), List.end());
    return array;
}

// ---- Accessibility health counters: every tree walk and reader, on any thread -------------------

extern std::atomic<int64_t> axErrorStreak;
inline constexpr int64_t AX_ERROR_STREAK_LIMIT = 8;
extern std::atomic<int64_t> axCannotCompleteCount;
extern std::atomic<int64_t> axMessageCount;

// ---- Role tables of the tree dump, the tag reader and the node reader ---------------------------

inline constexpr std::array<std::string_view, 19> ACTIONABLE_ROLES{
    "AXButton",
    "AXTextField",
    "AXTextArea",
    "AXPopUpButton",
    "AXMenuButton",
    "AXMenuItem",
    "AXMenuBarItem",
    "AXCheckBox",
    "AXRadioButton",
    "AXLink",
    "AXComboBox",
    "AXSlider",
    "AXTab",
    "AXToolbarButton",
    "AXSearchField",
    "AXStepper",
    "AXIncrementor",
    "AXDisclosureTriangle",
    "AXSegmentedControl",
};
inline constexpr std::array<std::string_view, 3> TEXTUAL_NOISE_ROLES{"AXStaticText", "AXHeading",
                                                                     "AXImage"};
inline constexpr std::array<std::string_view, 2> TEXT_ROLES{"AXStaticText", "AXHeading"};
inline constexpr std::array<std::string_view, 3> LABELED_ROLES{"AXRow", "AXCell", "AXOutlineRow"};
inline constexpr ConstMap<std::string_view, std::string_view, 26> ROLE_TAGS{{
    {"AXButton", "button"},
    {"AXToolbarButton", "button"},
    {"AXLink", "link"},
    {"AXTextField", "textfield"},
    {"AXSearchField", "textfield"},
    {"AXTextArea", "textarea"},
    {"AXPopUpButton", "combobox"},
    {"AXComboBox", "combobox"},
    {"AXMenuButton", "menu"},
    {"AXMenu", "menu"},
    {"AXMenuItem", "menuitem"},
    {"AXMenuBarItem", "menubar"},
    {"AXCheckBox", "checkbox"},
    {"AXRadioButton", "radio"},
    {"AXSlider", "slider"},
    {"AXTab", "tab"},
    {"AXStepper", "stepper"},
    {"AXIncrementor", "stepper"},
    {"AXDisclosureTriangle", "disclosure"},
    {"AXSegmentedControl", "segment"},
    {"AXRow", "row"},
    {"AXOutlineRow", "row"},
    {"AXCell", "cell"},
    {"AXList", "list"},
    {"AXTable", "list"},
    {"AXOutline", "list"},
}};
inline constexpr std::array<std::string_view, 4> GATE_FIELD_ROLES{"AXTextField", "AXTextArea",
                                                                  "AXComboBox", "AXSearchField"};
// The order of the one multiple-attribute read per node.
inline constexpr std::array<std::string_view, 15> NODE_ATTRS{
    "AXRole",     "AXEnabled",          "AXTitle",          "AXDescription", "AXValue",
    "AXHelp",     "AXPlaceholderValue", "AXTitleUIElement", "AXPosition",    "AXSize",
    "AXChildren", "AXSelected",         "AXIdentifier",     "AXExpanded",    "AXSubrole",
};

// ---- Private symbols, read on first use -------------------------------------------------------

// A slot filled from the symbol table the first time it is read after initModuleGlobals: most
// commands need no private symbol, and the table costs an exchange with the system. Reads are
// safe from any thread; assigning (tests) fills the slot at once.
template <class T>
class LazySymbolSlot {
  public:
    using Resolver = T (*)();
    constexpr explicit LazySymbolSlot(Resolver resolver) : resolver_(resolver) {}
    LazySymbolSlot(const LazySymbolSlot&) = delete;
    LazySymbolSlot& operator=(const LazySymbolSlot&) = delete;

    LazySymbolSlot& operator=(T value) {
        std::lock_guard<std::mutex> lock(m_);
        value_ = std::move(value);
        ready_.store(true, std::memory_order_release);
        return *this;
    }
    // The next read resolves again, through the services installed then.
    void invalidate() {
        std::lock_guard<std::mutex> lock(m_);
        ready_.store(false, std::memory_order_release);
    }
    const T& get() const {
        if (!ready_.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(m_);
            if (!ready_.load(std::memory_order_relaxed)) {
                value_ = resolver_();
                ready_.store(true, std::memory_order_release);
            }
        }
        return value_;
    }

  private:
    const Resolver resolver_;
    mutable std::mutex m_;
    mutable std::atomic<bool> ready_{true};
    mutable T value_{};
};

// A private function: reads as its pointer (null when unresolved), so it compares and calls as one.
template <class Fn>
class LazyFunction : public LazySymbolSlot<Fn> {
  public:
    using LazySymbolSlot<Fn>::LazySymbolSlot;
    using LazySymbolSlot<Fn>::operator=;
    operator Fn() const { return this->get(); }  // NOLINT: reads as the pointer it holds
};

// ---- Private bulk hierarchy fetch: the tree walker, the benchmark, the accessibility search -----

// The private subtree copy and the texts of its option and result keys.
struct AXHierarchySPI {
    platform::AXCopyHierarchyFn copy = nullptr;
    std::string arrayAttributesKey;
    std::string maxDepthKey;
    std::string maxArrayCountKey;
    std::string returnErrorsKey;
    std::string incompleteKey;
    std::string valueKey;
    std::string errorKey;
    std::string countKey;

    using SymbolLookup = std::function<const void*(std::string_view name)>;
    // The function and its eight key constants in the default namespace; nothing unless all nine
    // are found and no key text is empty (one exchange at most, for the symbol table).
    static std::optional<AXHierarchySPI> resolve();
    static std::optional<AXHierarchySPI> resolve(const SymbolLookup& lookup);
};

// Unsupported attribute and no value: per-attribute errors that only mean "absent".
inline constexpr std::array<int32_t, 2> AX_HIERARCHY_ABSENT_ERRORS{
    static_cast<int32_t>(platform::AXError::AttributeUnsupported),
    static_cast<int32_t>(platform::AXError::NoValue)};
// Reads as an optional AXHierarchySPI, resolved on first use.
class LazyHierarchySPI : public LazySymbolSlot<std::optional<AXHierarchySPI>> {
  public:
    using LazySymbolSlot::LazySymbolSlot;
    using LazySymbolSlot::operator=;
    explicit operator bool() const { return get().has_value(); }
    bool has_value() const { return get().has_value(); }
    const AXHierarchySPI& operator*() const { return *get(); }
    const AXHierarchySPI* operator->() const { return &*get(); }
    void reset() { *this = std::nullopt; }
};
extern LazyHierarchySPI AX_HIERARCHY_SPI;
// Processes whose prefetch failed; only grows. The walker's thread only.
extern std::unordered_set<int32_t> axHierarchyRefused;
inline constexpr float AX_HIERARCHY_TIMEOUT_S = 0.35f;
inline constexpr int64_t AX_HIERARCHY_MIN_CHILDREN = 40;

// ---- Tree dump values --------------------------------------------------------------------------

inline constexpr double AX_PRUNE_MARGIN = 400.0;
inline constexpr std::array<std::string_view, 12> VALUE_ROLES{
    "AXTextField",   "AXTextArea", "AXSearchField", "AXComboBox", "AXPopUpButton", "AXCheckBox",
    "AXRadioButton", "AXSwitch",   "AXToggle",      "AXSlider",   "AXStepper",     "AXIncrementor",
};
inline constexpr std::array<std::string_view, 7> NUMERIC_VALUE_ROLES{
    "AXCheckBox", "AXRadioButton", "AXSwitch", "AXToggle", "AXSlider", "AXStepper", "AXIncrementor",
};
inline constexpr int64_t ROW_VALUE_MAX = 80;
inline constexpr std::array<std::string_view, 4> TEXT_VALUE_ROLES{"AXTextField", "AXTextArea",
                                                                  "AXSearchField", "AXComboBox"};

// ---- Observation state of the observe server (main thread only) ---------------------------------

struct ObservationCacheEntry {
    std::string data;
    std::string version;
    int64_t generation = 0;
};
// An accessibility-notification callback: (element the notification is about, its name).
using ObservationCallback = void (*)(const platform::AXElement& element,
                                     const std::string& notification);

extern std::unordered_map<int32_t, std::shared_ptr<platform::AXObserver>> observationObservers;
extern std::unordered_map<int32_t, int64_t> observationGenerations;
extern std::unordered_map<int32_t, ObservationCacheEntry> observationCache;
extern std::unordered_map<int32_t, std::vector<platform::AXElement>> observationElements;
// Processes whose notification registration timed out (-25204): never asked again while they run.
extern std::unordered_set<int32_t> observationUnanswered;
inline constexpr int64_t MAX_OBSERVED_PIDS = 24;
// Installed by the observe server before it creates its first observer.
extern ObservationCallback observationAXCallback;

// ---- Parent-death watchdog (the three variables below are guarded by the lock) ------------------

extern std::shared_ptr<platform::TimerSource> parentDeathWatchdogTimer;
extern std::mutex parentDeathWatchdogLock;
// Empty when no clean-up is registered.
extern std::function<void()> parentDeathCleanup;

// ---- Window and menu limits: the dump, window functions, the daemon; meeting links -------------

inline constexpr int64_t MENU_WINDOW_LAYER = 101;
inline constexpr int64_t MAX_OPEN_MENUS = 6;
inline constexpr int64_t FOCUSED_TEXT_MAX = 2000;
// Case-insensitive alternation of video-meeting link hosts. Compiled on first use, not at start
// (start-up never loads the regular-expression engine); nullptr when it does not compile. The
// pattern is immutable and may be shared; make one matcher per thread. Any thread.
const icu::RegexPattern* meetingLinkPattern();
inline constexpr double WINDOW_MIN_SIDE = 60.0;
inline constexpr double WINDOW_MATCH_TOLERANCE = 20.0;

// ---- Browsers and URLs: the dump and the browser readers ----------------------------------------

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
inline constexpr int64_t MAX_BROWSERS = 8;
inline constexpr std::array<std::string_view, 2> TAB_ROLES{"AXRadioButton", "AXTab"};
inline constexpr int64_t MAX_TABS_PER_WINDOW = 60;
inline constexpr int64_t MAX_BROWSER_WINDOWS = 12;

// ---- Knock detection ---------------------------------------------------------------------------

inline constexpr int64_t KNOCK_HP_WINDOW = 40;
inline constexpr double KNOCK_BIN_S = 0.01;
inline constexpr double KNOCK_ONSET_G = 0.115;
inline constexpr double KNOCK_ONSET_RATIO = 2.0;
inline constexpr int64_t KNOCK_FLOOR_BINS = 5;
inline constexpr int64_t KNOCK_REFRACTORY_BINS = 15;
inline constexpr double KNOCK_PATTERN_GAP_S = 0.6;
inline constexpr double KNOCK_INPUT_GUARD_S = 0.5;
inline constexpr double KNOCK_MOVE_TAU_S = 0.25;
inline constexpr int64_t KNOCK_MOVE_LOOKBACK_BINS = 50;
inline constexpr double KNOCK_MOVE_G = 0.03;
inline constexpr double KNOCK_MOVE_HOLD_S = 1.0;
inline constexpr double KNOCK_CARRY_S = 1.5;
inline constexpr double KNOCK_SETTLE_S = 8.0;
inline constexpr double KNOCK_OWN_RING_S = 0.8;
inline constexpr uint32_t KNOCK_IO_PORT = 0;  // the default I/O port

extern std::vector<std::pair<uint32_t, std::optional<int32_t>>> knockWokenDrivers;
extern std::vector<std::shared_ptr<platform::HIDDevice>> knockDevices;
extern std::vector<std::vector<uint8_t>> knockBuffers;
// Empty until the knock subsystem installs its detector.
extern std::shared_ptr<voice::KnockDetector> knockDetector;
extern bool knockReady;
extern std::mutex knockRestoreLock;

// ---- Click watching ----------------------------------------------------------------------------

extern double watchClicksLastScrollAt;

// ---- Push-to-talk key monitor and microphone (main thread unless a lock is named) ---------------

extern voice::PttTrigger pttTrigger;

inline constexpr int64_t PTT_KEY_RIGHT_COMMAND = 54;
inline constexpr int64_t PTT_KEY_FN = 63;
inline constexpr std::array<int64_t, 2> PTT_KEYS_CONTROL{59, 62};
inline constexpr uint64_t PTT_MASK_RIGHT_COMMAND = 0x10;
inline constexpr uint64_t PTT_MASK_LEFT_COMMAND = 0x08;
inline constexpr std::array<int64_t, 10> PTT_MODIFIER_KEYCODES{54, 55, 56, 57, 58,
                                                               59, 60, 61, 62, 63};
inline constexpr int64_t PTT_KEY_CAPS_LOCK = 57;
inline constexpr double PTT_TAP_MAX_MS = 600.0;
inline constexpr double PTT_TAP_MIN_MS = 25.0;

// Monotonic seconds of the right-Command press; meaningful only while pttPressInProgress.
extern double pttPressAt;
extern bool pttPressInProgress;
extern uint32_t pttPressBaseline;
extern bool pttPressDirty;
extern bool pttPressOpen;
extern bool pttFnComboHeld;
extern bool pttFnDirty;
extern bool pttFnPending;
extern uint32_t pttFnBaseline;
extern uint32_t pttFnKeyAllowance;
extern bool pttDebug;
extern int64_t pttFlagEvents;
extern bool pttFnMaskSeen;
extern bool pttFnKeySeen;
extern int64_t pttHolds;
extern int64_t pttRejects;
extern int64_t pttLongPresses;
extern int64_t pttResyncs;
extern std::shared_ptr<platform::EventTap> pttTap;
extern int64_t pttTapDisables;
extern int64_t pttBeats;

inline constexpr double PTT_HEARTBEAT_SECONDS = 10.0;
extern std::mutex pttMainBeatLock;
extern uint64_t pttMainBeatUptime;  // guarded by pttMainBeatLock
extern std::shared_ptr<platform::TimerSource> pttStallTimer;
extern std::shared_ptr<platform::ActivityToken> pttActivity;
extern std::shared_ptr<platform::TimerSource> pttHoldResyncTimer;
extern bool pttHoldResyncTrusted;
extern int64_t pttHoldResyncMisses;
extern int64_t pttLostUps;

inline constexpr double PTT_HOLD_RESYNC_SECONDS = 0.25;
inline constexpr int64_t PTT_MAX_DISABLE_WARNINGS = 10;
struct PttFnBaseParts {
    uint32_t key = 0;
    uint32_t lmb = 0;
    uint32_t rmb = 0;
    uint32_t omb = 0;
};
extern PttFnBaseParts pttFnBaseParts;

// The command line may change the first three before the monitor starts.
extern bool pttMicEnabled;
extern double pttMicLingerMs;
extern double pttMicTapMs;
inline constexpr double PTT_MIC_RATE = 24000.0;
inline constexpr int64_t PTT_MIC_QUANTUM = 2048;
inline constexpr double PTT_MIC_RING_MS = 2000.0;
inline constexpr double PTT_MIC_PREWARM_RETRY_S = 30.0;
inline constexpr int64_t PTT_MIC_WRITE_BACKLOG = 120;
extern std::string pttLastModsLine;

// ---- Menus: the menu model, the menu subcommand, the JavaScript-permission menu -----------------

inline constexpr int64_t MENU_MAX_ITEMS = 2000;
inline constexpr double MENU_LIST_BUDGET_S = 0.6;
inline constexpr int64_t MENU_MAX_DEPTH = 8;
inline constexpr float MENU_PRESS_TIMEOUT_S = 3.0f;
// Menu-item command glyph number -> key name.
inline constexpr ConstMap<int64_t, std::string_view, 39> MENU_KEY_GLYPHS{{
    {2, "tab"},     {3, "tab"},     {4, "enter"},   {9, "space"},   {10, "forwarddelete"},
    {11, "return"}, {12, "return"}, {13, "return"}, {23, "delete"}, {27, "escape"},
    {28, "clear"},  {98, "pageup"}, {100, "left"},  {101, "right"}, {102, "home"},
    {103, "help"},  {104, "up"},    {105, "end"},   {106, "down"},  {107, "pagedown"},
    {111, "f1"},    {112, "f2"},    {113, "f3"},    {114, "f4"},    {115, "f5"},
    {116, "f6"},    {117, "f7"},    {118, "f8"},    {119, "f9"},    {120, "f10"},
    {121, "f11"},   {122, "f12"},   {135, "f13"},   {136, "f14"},   {137, "f15"},
    {143, "f16"},   {144, "f17"},   {145, "f18"},   {146, "f19"},
}};
static_assert(sortedByKey(MENU_KEY_GLYPHS));
// Menu-item virtual key code -> key name. A different code space from the glyphs: 98 is f7 here.
inline constexpr ConstMap<int64_t, std::string_view, 37> MENU_VIRTUAL_KEYS{{
    {36, "return"}, {48, "tab"},   {49, "space"},   {51, "delete"},
    {53, "escape"}, {64, "f17"},   {71, "clear"},   {76, "enter"},
    {79, "f18"},    {80, "f19"},   {90, "f20"},     {96, "f5"},
    {97, "f6"},     {98, "f7"},    {99, "f3"},      {100, "f8"},
    {101, "f9"},    {103, "f11"},  {105, "f13"},    {106, "f16"},
    {107, "f14"},   {109, "f10"},  {111, "f12"},    {113, "f15"},
    {114, "help"},  {115, "home"}, {116, "pageup"}, {117, "forwarddelete"},
    {118, "f4"},    {119, "end"},  {120, "f2"},     {121, "pagedown"},
    {122, "f1"},    {123, "left"}, {124, "right"},  {125, "down"},
    {126, "up"},
}};
static_assert(sortedByKey(MENU_VIRTUAL_KEYS));
inline constexpr std::string_view JSA_LEAF = "Allow JavaScript from Apple Events";

// ---- Screen streams: watch, eyes and pixel rows (the viewport repaint also the dump) ------------

extern std::vector<std::shared_ptr<platform::SignalSource>> watchSignalSources;

inline constexpr double EYES_OVERLAY_COVERAGE = 0.5;
inline constexpr double EYES_VIEWPORT_REPAINT = 0.3;
inline constexpr double EYES_NOTIFY_QUIET = 0.04;
inline constexpr double EYES_NOTIFY_MAX = 0.2;
inline constexpr double EYES_NOTIFY_SPACING = 0.25;
inline constexpr int64_t EYES_NOTIFY_LIVE_AT = 256;
inline constexpr double EYES_LIVE_EVERY = 10.0;
inline constexpr double EYES_QUIET_FRAME_EVERY = 0.25;
inline constexpr double EYES_CARET_MAX_PX = 5.0;
inline constexpr double EYES_CARET_MAX_WIDTH = 7.0;
inline constexpr double EYES_CARET_MIN_HEIGHT = 8.0;
inline constexpr double EYES_CARET_MAX_HEIGHT = 48.0;
inline constexpr double EYES_CARET_MIN_ASPECT = 2.5;
inline constexpr double EYES_CARET_MATCH_PX = 0.5;
inline constexpr double EYES_CARET_CONFIRM = 0.2;
inline constexpr double EYES_CARET_REPEAT = 1.25;
inline constexpr int64_t EYES_CARET_SPOTS = 16;
inline constexpr double EYES_CARET_FOCUS_PAD_PX = 1.0;

// Terminals draw their own block caret; the caret finder stays away from them.
inline constexpr std::array<std::string_view, 11> EYES_CARET_EXCLUDED_BUNDLES{
    "com.apple.terminal",     "com.googlecode.iterm2", "dev.warp.warp-stable",
    "dev.warp.warp",          "org.alacritty",         "io.alacritty",
    "co.zeit.hyper",          "com.mitchellh.ghostty", "net.kovidgoyal.kitty",
    "com.github.wez.wezterm", "com.raphaelamorim.rio",
};
inline constexpr std::array<std::string_view, 14> EYES_NOTE_KINDS{
    "value", "title",    "focus", "created", "destroyed", "layout", "selection",
    "rows",  "geometry", "menu",  "window",  "other",     "dialog", "popup",
};
inline constexpr std::array<std::string_view, 19> EYES_NOTIFICATIONS{
    "AXFocusedWindowChanged",
    "AXMainWindowChanged",
    "AXFocusedUIElementChanged",
    "AXValueChanged",
    "AXTitleChanged",
    "AXCreated",
    "AXUIElementDestroyed",
    "AXWindowCreated",
    "AXWindowMiniaturized",
    "AXWindowDeminiaturized",
    "AXSheetCreated",
    "AXMoved",
    "AXResized",
    "AXMenuOpened",
    "AXMenuClosed",
    "AXLayoutChanged",
    "AXSelectedChildrenChanged",
    "AXRowCountChanged",
    "AXSelectedRowsChanged",
};

inline constexpr double MODEL_IMAGE_MAX_LONG_EDGE = 2576.0;
inline constexpr double MODEL_IMAGE_MAX_PIXELS = 3750000.0;
inline constexpr double MODEL_IMAGE_MAX_SIDE = 2000.0;

// An event-tap callback: (event type, event). Listen-only taps pass every event on unchanged.
using EventTapCallback = void (*)(uint32_t type, const platform::Event& event);
// Installed by the eyes stream before it creates its input tap.
extern EventTapCallback eyesInputCallback;

inline constexpr double EYES_STREAM_TARGET_WIDTH = 1568.0;
inline constexpr double PIXEL_ROWS_TARGET_WIDTH = 1568.0;
inline constexpr double PIXEL_ROWS_CROP_MAX_WIDTH = 2400.0;
inline constexpr int64_t MODEL_IMAGE_MAX_VISUAL_TOKENS = 4784;
inline constexpr double EYES_FOLLOW_STOP_TIMEOUT = 2.0;

extern std::shared_ptr<platform::EventTap> eyesTap;
extern std::shared_ptr<perception::EyesEmitter> eyesInputEmitter;
extern double eyesLastScrollAt;
extern std::vector<std::shared_ptr<platform::SignalSource>> eyesSignalSources;

inline constexpr double PIXEL_ROWS_FAST_PX_PER_PT = 2.0;

// Cyrillic and Greek letters -> the Latin letters they look like, by code point (sorted).
inline constexpr ConstMap<char32_t, char32_t, 39> PIXEL_ROWS_HOMOGLYPHS{{
    {U'\u0391', U'A'}, {U'\u0392', U'B'}, {U'\u0395', U'E'}, {U'\u0396', U'Z'}, {U'\u0397', U'H'},
    {U'\u0399', U'I'}, {U'\u039A', U'K'}, {U'\u039C', U'M'}, {U'\u039D', U'N'}, {U'\u039F', U'O'},
    {U'\u03A1', U'P'}, {U'\u03A4', U'T'}, {U'\u03A5', U'Y'}, {U'\u03A7', U'X'}, {U'\u03BF', U'o'},
    {U'\u0405', U'S'}, {U'\u0406', U'I'}, {U'\u0408', U'J'}, {U'\u0410', U'A'}, {U'\u0412', U'B'},
    {U'\u0415', U'E'}, {U'\u041A', U'K'}, {U'\u041C', U'M'}, {U'\u041D', U'H'}, {U'\u041E', U'O'},
    {U'\u0420', U'P'}, {U'\u0421', U'C'}, {U'\u0422', U'T'}, {U'\u0425', U'X'}, {U'\u0430', U'a'},
    {U'\u0435', U'e'}, {U'\u043E', U'o'}, {U'\u0440', U'p'}, {U'\u0441', U'c'}, {U'\u0443', U'y'},
    {U'\u0445', U'x'}, {U'\u0455', U's'}, {U'\u0456', U'i'}, {U'\u0458', U'j'},
}};
static_assert(sortedByKey(PIXEL_ROWS_HOMOGLYPHS));

// ---- Scripted applications: the local sources
// ----------------------------------------------------

struct W3App {
    std::string_view bundleIdentifier;
    std::string_view name;
};
inline constexpr ConstMap<std::string_view, W3App, 5> W3_APPS{{
    {"notes", {"com.apple.Notes", "Notes"}},
    {"messages", {"com.apple.MobileSMS", "Messages"}},
    {"mail", {"com.apple.mail", "Mail"}},
    {"music", {"com.apple.Music", "Music"}},
    {"spotify", {"com.spotify.client", "Spotify"}},
}};
inline constexpr std::string_view W3_US = "\x1f";  // unit separator
inline constexpr std::string_view W3_RS = "\x1e";  // record separator
inline constexpr double W3_PROBE_BUDGET = 0.75;
inline constexpr double W3_SLOW_TTL = 86400.0;
// Mailbox word -> mailbox kind.
inline constexpr ConstMap<std::string_view, std::string_view, 11> ML_SPECIAL{{
    {"inbox", "inbox"},
    {"sent", "sent mailbox"},
    {"sent messages", "sent mailbox"},
    {"sent items", "sent mailbox"},
    {"drafts", "drafts mailbox"},
    {"junk", "junk mailbox"},
    {"spam", "junk mailbox"},
    {"trash", "trash mailbox"},
    {"deleted", "trash mailbox"},
    {"deleted messages", "trash mailbox"},
    {"bin", "trash mailbox"},
}};

// ---- Private system functions: window numbers, events posted to processes, focus records -------

// Set by TREL_AX_HIDE_PRIVATE=1 (exactly "1"); then the four slots below stay null.
extern bool privateSymbolsHidden;
extern LazyFunction<platform::AXGetWindowFn> axGetWindowFn;
extern LazyFunction<platform::SLEventPostToPidFn> slEventPostToPidFn;
extern LazyFunction<platform::SLPSPostEventRecordToFn> slpsPostEventRecordToFn;
extern LazyFunction<platform::GetProcessForPIDFn> getProcessForPIDFn;

// ---- Desk: the virtual-display workspace
// ---------------------------------------------------------

inline constexpr uint32_t DESK_VENDOR_ID = 0x7A71;
inline constexpr uint32_t DESK_PRODUCT_ID = 0x4453;
inline constexpr double DESK_QUIT_WAIT = 5.0;
inline constexpr int64_t DESK_STRIP_WIDTH = 2880;
inline constexpr int64_t DESK_STRIP_HEIGHT = 900;
inline constexpr double DESK_COLUMN_GAP = 16.0;
inline constexpr double DESK_COLUMN_TOP = 32.0;
inline constexpr int64_t DESK_COLUMNS_STANDARD = 4;
inline constexpr double DESK_COLUMN_MIN_WIDTH = 320.0;
extern std::vector<std::shared_ptr<platform::SignalSource>> deskSignalSources;
extern std::shared_ptr<platform::TimerSource> deskParentTimer;

// ---- Mutation and window inspection (the observe server's main thread) --------------------------

// Window number -> the rows of its last inspection.
extern std::unordered_map<uint32_t, std::shared_ptr<act::MutationRefs>> mutationRefs;
extern int64_t mutationSequence;
inline constexpr std::array<std::string_view, 4> MUTATION_TEXT_ROLES{"AXTextArea", "AXTextField",
                                                                     "AXComboBox", "AXSearchField"};
inline constexpr std::array<std::string_view, 5> MUTATION_SIGNATURE_ATTRS{
    "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXIdentifier"};
inline constexpr std::array<std::string_view, 13> INSPECT_ATTRS{
    "AXRole",           "AXSubrole", "AXTitle",    "AXDescription",
    "AXIdentifier",     "AXValue",   "AXHelp",     "AXPlaceholderValue",
    "AXTitleUIElement", "AXEnabled", "AXPosition", "AXSize",
    "AXChildren",
};

// ---- Key codes, key combos and keyboard layouts -------------------------------------------------

inline constexpr ConstMap<std::string_view, uint16_t, 14> KEY_CODES{{
    {"return", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"escape", 53},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"forwarddelete", 117},
}};
// The US layout's codes, for when no layout map is available.
inline constexpr ConstMap<std::string_view, uint16_t, 7> KEY_CODES_US_FALLBACK{{
    {"a", 0},
    {"c", 8},
    {"v", 9},
    {"x", 7},
    {"z", 6},
    {"s", 1},
    {"n", 45},
}};
inline constexpr std::array<std::string_view, 6> KEY_COMBO_CHARACTERS{"a", "c", "v", "x", "z", "s"};
inline constexpr uint32_t KEY_MAP_COMMAND_STATE = 1;
inline constexpr double MENU_WALK_DEADLINE = 0.4;

// A lower-case character -> virtual key code of the current layout.
using KeyboardLayoutMap = std::unordered_map<std::string, uint16_t>;
// Either map may be absent (no layout information for that layer).
struct KeyboardLayoutMaps {
    std::optional<KeyboardLayoutMap> plain;
    std::optional<KeyboardLayoutMap> command;
};
extern std::mutex keyboardLayoutLock;  // guards the two below
extern std::optional<KeyboardLayoutMaps> keyboardLayoutMapCache;
extern std::shared_ptr<platform::ObserverToken> keyboardLayoutObserver;

// ---- Settling after a mutation ------------------------------------------------------------------

inline constexpr double MUTATION_SETTLE_POLL = 0.005;
inline constexpr double MUTATION_SETTLE_GRACE = 0.02;
inline constexpr double MUTATION_SETTLE_GRACE_SEMANTIC = 0.0;
inline constexpr double MUTATION_PUMP_SLICE = 0.002;
inline constexpr double MUTATION_PUMP_EARLY = 0.0005;
inline constexpr double MUTATION_SETTLE_QUIET = 0.015;
inline constexpr double MUTATION_SETTLE_QUIET_WEB = 0.04;
inline constexpr double MUTATION_SETTLE_QUIET_SEMANTIC = 0.005;
inline constexpr float MUTATION_DISPATCH_TIMEOUT_S = 3.0f;
// Pass to the platform as platformArray<MUTATION_FINGERPRINT_TARGET>() (built once).
inline constexpr std::array<std::string_view, 5> MUTATION_FINGERPRINT_TARGET{
    "AXValue", "AXFocused", "AXTitle", "AXSelectedTextRange", "AXEnabled"};
inline constexpr std::array<std::string_view, 2> MUTATION_FINGERPRINT_APP{"AXFocusedUIElement",
                                                                          "AXFocusedWindow"};

// ---- Menu-shortcut routing (main thread only)
// ----------------------------------------------------

struct MenuShortcutEntry {
    platform::AXElement element;
    std::vector<std::string> path;
    std::optional<std::string> keys;
    double at = 0;  // monotonic seconds
};
// Key: decimal pid, U+001F, the combo text as given.
extern std::unordered_map<std::string, MenuShortcutEntry> menuShortcutCache;
extern bool menuWalkTimedOut;
// A long-lived subcommand was asked to end (SIGTERM, SIGINT): a mutation in progress stops at its
// next wait and runs its restore steps before the process exits. Any thread.
extern std::atomic<bool> stopRequested;

// ---- Focus recovery
// ------------------------------------------------------------------------------

// The temporary directory + "trel-ax-focus-recovery.json"; set at start-up.
extern std::string focusRecoveryPath;
inline constexpr double FOCUS_RECOVERY_MAX_AGE = 30.0;

// ---- Intervention watch of the observe server (main thread only) --------------------------------

struct InterventionHold {
    uint32_t windowId = 0;
    std::string input;
};
inline constexpr double INTERVENTION_THROTTLE = 0.25;
extern std::unordered_set<int32_t> interventionPids;
extern std::shared_ptr<platform::EventTap> interventionTap;
extern std::shared_ptr<platform::RunLoopSource> interventionTapSource;
extern std::unordered_map<int32_t, double> interventionLastEmit;
extern std::unordered_map<int32_t, InterventionHold> interventionHeld;
// Installed by the intervention watch before it creates its tap.
extern EventTapCallback interventionCallback;

// ---- Focus guard (the raise note is also written by the desk) -----------------------------------

inline constexpr std::string_view FOCUS_GUARD_RAISE_NOTE = "ai.trel.intended-raise";
inline constexpr double FOCUS_GUARD_USER_INPUT_S = 0.6;
extern std::shared_ptr<windows::FocusGuard> focusGuardShared;
// Installed by the focus guard before it creates its tap.
extern EventTapCallback focusGuardTapCallback;

// ---- Firefox window control
// ----------------------------------------------------------------------

inline constexpr std::array<std::string_view, 4> FF_BUNDLES{
    "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition", "org.mozilla.nightly",
    "org.mozilla.firefoxbeta"};
inline constexpr std::array<std::string_view, 14> FF_ROW_ROLES{
    "AXLink",     "AXButton",   "AXTextField",          "AXTextArea",    "AXSearchField",
    "AXComboBox", "AXCheckBox", "AXRadioButton",        "AXPopUpButton", "AXMenuButton",
    "AXMenuItem", "AXSlider",   "AXDisclosureTriangle", "AXIncrementor",
};
inline constexpr std::array<std::string_view, 4> FF_TEXT_ROLES{"AXTextField", "AXTextArea",
                                                               "AXSearchField", "AXComboBox"};
inline constexpr std::array<std::string_view, 11> FF_ATTRS{
    "AXRole",  "AXSubrole",          "AXTitle",   "AXDescription", "AXDOMIdentifier",
    "AXValue", "AXPlaceholderValue", "AXEnabled", "AXChildren",    "AXFocused",
    "AXURL",
};
inline constexpr double FF_PROOF_WAIT = 1.0;

// ---- UI map scan and tooltip probe
// ---------------------------------------------------------------

inline constexpr std::array<std::string_view, 15> UIMAP_CONTENT_ROLES{
    "AXList",     "AXTable",     "AXOutline",  "AXBrowser",     "AXGrid",
    "AXTextArea", "AXTextField", "AXWebArea",  "AXRow",         "AXCell",
    "AXColumn",   "AXDocument",  "AXComboBox", "AXSearchField", "AXLayoutArea",
};
inline constexpr std::array<std::string_view, 10> UIMAP_CONTROL_ROLES{
    "AXButton",      "AXRadioButton",      "AXCheckBox",
    "AXPopUpButton", "AXMenuButton",       "AXDisclosureTriangle",
    "AXIncrementor", "AXSegmentedControl", "AXToolbarButton",
    "AXTab",
};
inline constexpr std::array<std::string_view, 3> UIMAP_TOOLBAR_FIELD_ROLES{
    "AXTextField", "AXSearchField", "AXComboBox"};
inline constexpr std::array<std::string_view, 3> UIMAP_GROUP_ROLES{"AXToolbar", "AXTabGroup",
                                                                   "AXRadioGroup"};
inline constexpr std::array<std::string_view, 5> UIMAP_NAMED_GROUP_ROLES{
    "AXGroup", "AXSplitGroup", "AXScrollArea", "AXDrawer", "AXPopover"};
inline constexpr int64_t UIMAP_SCAN_MAX_NODES = 2500;
inline constexpr int64_t UIMAP_SCAN_MAX_ROWS = 300;
inline constexpr double UIMAP_SCAN_BUDGET_S = 0.9;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_POINTS = 24;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_PER_MS = 2500;
inline constexpr int64_t UIMAP_TOOLTIP_MAX_TOTAL_MS = 20000;
inline constexpr double UIMAP_TOOLTIP_POLL_S = 0.05;
inline constexpr double UIMAP_CURSOR_TOLERANCE = 2.0;
inline constexpr int64_t UIMAP_TOOLTIP_TEXT_MAX = 120;
inline constexpr std::array<std::string_view, 5> UIMAP_WINDOW_BUTTON_SUBROLES{
    "AXCloseButton", "AXMinimizeButton", "AXZoomButton", "AXFullScreenButton", "AXToolbarButton"};
inline constexpr int64_t UIMAP_MOVE_STEPS = 6;
inline constexpr double UIMAP_MOVE_STEP_S = 0.012;
inline constexpr double UIMAP_RESET_S = 0.4;
inline constexpr int64_t UIMAP_OCR_SETTLE_MS = 120;
inline constexpr int64_t UIMAP_OCR_TRIES = 2;

// ---- Command line
// --------------------------------------------------------------------------------

// The whole argument vector: [0] the program path, [1] the subcommand.
extern std::vector<std::string> args;
// The subcommands that run until stopped; they get the parent-death watchdog.
inline constexpr std::array<std::string_view, 9> longLivedSubcommands{
    "watch",          "eyes",        "watchclicks", "ptt-monitor", "watchbounds",
    "observe-server", "focus-guard", "knock",       "daemon",
};

// ---- Start-up
// -------------------------------------------------------------------------------------

// Runs the initialisers that do more than store a value, in start-up order: the bulk hierarchy
// function (whatever TREL_AX_HIDE_PRIVATE says), then TREL_AX_HIDE_PRIVATE and the four private
// functions (nothing looked up or opened when hidden), then focusRecoveryPath, then args. Main
// thread, before any other thread; uses the installed platform symbols (none installed: nothing
// found). Never fails: what is missing stays empty.
void initModuleGlobals(const std::vector<std::string>& argv);

}  // namespace trel::cli
