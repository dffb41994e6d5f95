#include "ax/private_symbols.h"

#include "platform/environment.h"
#include "platform/services.h"

namespace trel::ax {

namespace {
std::optional<AXHierarchySPI> resolveHierarchy() {
    return AXHierarchySPI::resolve();
}
platform::AXGetWindowFn resolveGetWindow();
platform::SLEventPostToPidFn resolvePostToPid();
platform::SLPSPostEventRecordToFn resolvePostRecord();
platform::GetProcessForPIDFn resolveProcessForPID();
}  // namespace

LazyHierarchySPI AX_HIERARCHY_SPI(resolveHierarchy);
bool privateSymbolsHidden = false;
LazyFunction<platform::AXGetWindowFn> axGetWindowFn(resolveGetWindow);
LazyFunction<platform::SLEventPostToPidFn> slEventPostToPidFn(resolvePostToPid);
LazyFunction<platform::SLPSPostEventRecordToFn> slpsPostEventRecordToFn(resolvePostRecord);
LazyFunction<platform::GetProcessForPIDFn> getProcessForPIDFn(resolveProcessForPID);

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
    spi.slots = platform::hierarchySlotsFor(spi.copy);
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

void initPrivateSymbols() {
    privateSymbolsHidden = platform::environmentValue(HIDE_PRIVATE_VARIABLE) == "1";
    // Resolved when first read: a command that needs no private symbol never asks for the table.
    AX_HIERARCHY_SPI.invalidate();
    axGetWindowFn.invalidate();
    slEventPostToPidFn.invalidate();
    slpsPostEventRecordToFn.invalidate();
    getProcessForPIDFn.invalidate();
}

}  // namespace trel::ax
