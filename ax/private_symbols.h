#pragma once
// Private system functions and the private bulk hierarchy copy, resolved from the symbol table on
// first use: window numbers, events posted to processes, focus records. `initPrivateSymbols` runs
// on the main thread before any other thread; reads are safe from any thread afterwards.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ax.h"
#include "platform/ax_hierarchy.h"
#include "platform/symbols.h"

namespace trel::ax {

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

// The private subtree copy and the texts of its option and result keys.
struct AXHierarchySPI {
    platform::AXCopyHierarchyFn copy = nullptr;
    // The platform's reading of the same copy straight into slots, when it has one.
    platform::AXHierarchySlotsFn slots = nullptr;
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

// Set by TREL_AX_HIDE_PRIVATE=1 (exactly "1"); then the four slots below stay null.
extern bool privateSymbolsHidden;
extern LazyFunction<platform::AXGetWindowFn> axGetWindowFn;
extern LazyFunction<platform::SLEventPostToPidFn> slEventPostToPidFn;
extern LazyFunction<platform::SLPSPostEventRecordToFn> slpsPostEventRecordToFn;
extern LazyFunction<platform::GetProcessForPIDFn> getProcessForPIDFn;

// Reads TREL_AX_HIDE_PRIVATE (exactly "1" hides the four private functions; the bulk hierarchy
// call is resolved regardless) and leaves every slot to resolve on its next read, through the
// platform symbols installed then. Main thread, before any other thread. Never fails.
void initPrivateSymbols();
}  // namespace trel::ax
