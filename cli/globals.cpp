#include "cli/globals.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/environment.h"
#include "platform/services.h"

namespace trel::cli {

// Mutable state, defined in start-up order. Every initialiser here is a constant (or a default
// constructor that allocates nothing), so none of it costs anything before main.

std::atomic<int64_t> axErrorStreak{0};
std::atomic<int64_t> axCannotCompleteCount{0};
std::atomic<int64_t> axMessageCount{0};

namespace {
std::optional<AXHierarchySPI> resolveHierarchy() {
    return AXHierarchySPI::resolve();
}
}  // namespace
LazyHierarchySPI AX_HIERARCHY_SPI(resolveHierarchy);
std::unordered_set<int32_t> axHierarchyRefused;

std::unordered_map<int32_t, std::shared_ptr<platform::AXObserver>> observationObservers;
std::unordered_map<int32_t, int64_t> observationGenerations;
std::unordered_map<int32_t, ObservationCacheEntry> observationCache;
std::unordered_map<int32_t, std::vector<platform::AXElement>> observationElements;
std::unordered_set<int32_t> observationUnanswered;
ObservationCallback observationAXCallback = nullptr;

std::shared_ptr<platform::TimerSource> parentDeathWatchdogTimer;
std::mutex parentDeathWatchdogLock;
std::function<void()> parentDeathCleanup;

std::vector<std::pair<uint32_t, std::optional<int32_t>>> knockWokenDrivers;
std::vector<std::shared_ptr<platform::HIDDevice>> knockDevices;
std::vector<std::vector<uint8_t>> knockBuffers;
std::shared_ptr<voice::KnockDetector> knockDetector;
bool knockReady = false;
std::mutex knockRestoreLock;

double watchClicksLastScrollAt = 0;

voice::PttTrigger pttTrigger{};
double pttPressAt = 0;
bool pttPressInProgress = false;
uint32_t pttPressBaseline = 0;
bool pttPressDirty = false;
bool pttPressOpen = false;
bool pttFnComboHeld = false;
bool pttFnDirty = false;
bool pttFnPending = false;
uint32_t pttFnBaseline = 0;
uint32_t pttFnKeyAllowance = 1;
bool pttDebug = false;
int64_t pttFlagEvents = 0;
bool pttFnMaskSeen = false;
bool pttFnKeySeen = false;
int64_t pttHolds = 0;
int64_t pttRejects = 0;
int64_t pttLongPresses = 0;
int64_t pttResyncs = 0;
std::shared_ptr<platform::EventTap> pttTap;
int64_t pttTapDisables = 0;
int64_t pttBeats = 0;
std::mutex pttMainBeatLock;
uint64_t pttMainBeatUptime = 0;
std::shared_ptr<platform::TimerSource> pttStallTimer;
std::shared_ptr<platform::ActivityToken> pttActivity;
std::shared_ptr<platform::TimerSource> pttHoldResyncTimer;
bool pttHoldResyncTrusted = false;
int64_t pttHoldResyncMisses = 0;
int64_t pttLostUps = 0;
PttFnBaseParts pttFnBaseParts;
bool pttMicEnabled = false;
double pttMicLingerMs = 5000.0;
double pttMicTapMs = 350.0;
std::string pttLastModsLine;

std::vector<std::shared_ptr<platform::SignalSource>> watchSignalSources;
EventTapCallback eyesInputCallback = nullptr;
std::shared_ptr<platform::EventTap> eyesTap;
std::shared_ptr<perception::EyesEmitter> eyesInputEmitter;
double eyesLastScrollAt = 0;
std::vector<std::shared_ptr<platform::SignalSource>> eyesSignalSources;

bool privateSymbolsHidden = false;
namespace {
platform::AXGetWindowFn resolveGetWindow();
platform::SLEventPostToPidFn resolvePostToPid();
platform::SLPSPostEventRecordToFn resolvePostRecord();
platform::GetProcessForPIDFn resolveProcessForPID();
}  // namespace
LazyFunction<platform::AXGetWindowFn> axGetWindowFn(resolveGetWindow);
LazyFunction<platform::SLEventPostToPidFn> slEventPostToPidFn(resolvePostToPid);
LazyFunction<platform::SLPSPostEventRecordToFn> slpsPostEventRecordToFn(resolvePostRecord);
LazyFunction<platform::GetProcessForPIDFn> getProcessForPIDFn(resolveProcessForPID);

std::vector<std::shared_ptr<platform::SignalSource>> deskSignalSources;
std::shared_ptr<platform::TimerSource> deskParentTimer;

std::unordered_map<uint32_t, std::shared_ptr<act::MutationRefs>> mutationRefs;
int64_t mutationSequence = 0;

std::mutex keyboardLayoutLock;
std::optional<KeyboardLayoutMaps> keyboardLayoutMapCache;
std::shared_ptr<platform::ObserverToken> keyboardLayoutObserver;

std::unordered_map<std::string, MenuShortcutEntry> menuShortcutCache;
bool menuWalkTimedOut = false;
std::atomic<bool> stopRequested{false};

std::string focusRecoveryPath;

std::unordered_set<int32_t> interventionPids;
std::shared_ptr<platform::EventTap> interventionTap;
std::shared_ptr<platform::RunLoopSource> interventionTapSource;
std::unordered_map<int32_t, double> interventionLastEmit;
std::unordered_map<int32_t, InterventionHold> interventionHeld;
EventTapCallback interventionCallback = nullptr;

std::shared_ptr<windows::FocusGuard> focusGuardShared;
EventTapCallback focusGuardTapCallback = nullptr;

std::vector<std::string> args;

namespace {

constexpr const char* HIDE_PRIVATE_VARIABLE = "TREL_AX_HIDE_PRIVATE";
constexpr std::string_view SKYLIGHT_FRAMEWORK_PATH =
    "/System/Library/PrivateFrameworks/SkyLight.framework/SkyLight";

// Eleven link forms. GoTo Meeting links come from several hosts (gotomeeting.com, gotomeet.me and
// their subdomains), so it is matched by the common part of the host name rather than one host.
constexpr std::string_view MEETING_LINK_EXPRESSION =
    R"(zoom\.us/|meet\.google\.com/|teams\.microsoft\.com/|teams\.live\.com/|webex\.com/|)"
    R"(facetime\.apple\.com/|whereby\.com/|around\.co/|chime\.aws/|gotomeet|bluejeans\.com/)";

// Option and result keys of the bulk copy, in the record's field order.
constexpr std::array<std::pair<std::string_view, std::string AXHierarchySPI::*>, 8>
    HIERARCHY_KEY_SUFFIXES{{
        {"ArrayAttributes", &AXHierarchySPI::arrayAttributesKey},
        {"MaxDepth", &AXHierarchySPI::maxDepthKey},
        {"MaxArrayCount", &AXHierarchySPI::maxArrayCountKey},
        {"ReturnAttributeErrors", &AXHierarchySPI::returnErrorsKey},
        {"IncompleteResult", &AXHierarchySPI::incompleteKey},
        {"ResultValue", &AXHierarchySPI::valueKey},
        {"ResultError", &AXHierarchySPI::errorKey},
        {"ResultCount", &AXHierarchySPI::countKey},
    }};

// Function symbols resolve to the address of the function itself.
template <class Fn>
Fn functionAt(const void* address) {
    return reinterpret_cast<Fn>(const_cast<void*>(address));
}

// The symbol table when private symbols may be used.
platform::Symbols* privateSymbols() {
    return privateSymbolsHidden ? nullptr : platform::services().symbols;
}

platform::AXGetWindowFn resolveGetWindow() {
    platform::Symbols* symbols = privateSymbols();
    if (symbols == nullptr) return nullptr;
    return functionAt<platform::AXGetWindowFn>(symbols->lookupDefault("_AXUIElementGetWindow"));
}

// One open per symbol: each function keeps the handle it came from.
platform::SLEventPostToPidFn resolvePostToPid() {
    platform::Symbols* symbols = privateSymbols();
    platform::ImageHandle* image = symbols ? symbols->openImage(SKYLIGHT_FRAMEWORK_PATH) : nullptr;
    if (image == nullptr) return nullptr;
    return functionAt<platform::SLEventPostToPidFn>(symbols->lookupIn(image, "SLEventPostToPid"));
}

platform::SLPSPostEventRecordToFn resolvePostRecord() {
    platform::Symbols* symbols = privateSymbols();
    platform::ImageHandle* image = symbols ? symbols->openImage(SKYLIGHT_FRAMEWORK_PATH) : nullptr;
    if (image == nullptr) return nullptr;
    return functionAt<platform::SLPSPostEventRecordToFn>(
        symbols->lookupIn(image, "SLPSPostEventRecordTo"));
}

platform::GetProcessForPIDFn resolveProcessForPID() {
    platform::Symbols* symbols = privateSymbols();
    if (symbols == nullptr) return nullptr;
    return functionAt<platform::GetProcessForPIDFn>(symbols->lookupDefault("GetProcessForPID"));
}

}  // namespace

std::optional<AXHierarchySPI> AXHierarchySPI::resolve(const SymbolLookup& lookup) {
    const void* copy = lookup("AXUIElementCopyHierarchy");
    if (copy == nullptr) return std::nullopt;
    AXHierarchySPI spi;
    spi.copy = functionAt<platform::AXCopyHierarchyFn>(copy);
    for (const auto& [suffix, field] : HIERARCHY_KEY_SUFFIXES) {
        std::string name = "kAXUIElementCopyHierarchy";
        name += suffix;
        name += "Key";
        // Constant symbols are the address of the constant's text.
        const auto* text = static_cast<const std::string*>(lookup(name));
        if (text == nullptr || text->empty()) return std::nullopt;
        spi.*field = *text;
    }
    return spi;
}

std::optional<AXHierarchySPI> AXHierarchySPI::resolve() {
    platform::Symbols* symbols = platform::services().symbols;
    if (symbols == nullptr) return std::nullopt;
    return resolve([symbols](std::string_view name) { return symbols->lookupDefault(name); });
}

const icu::RegexPattern* meetingLinkPattern() {
    static std::once_flag once;
    static const icu::RegexPattern* pattern = nullptr;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        icu::RegexPattern* compiled = icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                icu::StringPiece(MEETING_LINK_EXPRESSION.data(), MEETING_LINK_EXPRESSION.size())),
            UREGEX_CASE_INSENSITIVE, where, status);
        if (U_FAILURE(status)) {
            delete compiled;
            return;
        }
        pattern = compiled;  // kept for the life of the process
    });
    return pattern;
}

void initModuleGlobals(const std::vector<std::string>& argv) {
    privateSymbolsHidden = platform::environmentValue(HIDE_PRIVATE_VARIABLE) == "1";
    // Resolved when first read: a command that needs no private symbol never asks for the table.
    AX_HIERARCHY_SPI.invalidate();
    axGetWindowFn.invalidate();
    slEventPostToPidFn.invalidate();
    slpsPostEventRecordToFn.invalidate();
    getProcessForPIDFn.invalidate();
    focusRecoveryPath = platform::temporaryDirectory() + "trel-ax-focus-recovery.json";
    args = argv;
}

}  // namespace trel::cli
