#include "backends/accessibility/stable_handles.h"

#include <array>
#include <charconv>

namespace trel::backends {

std::string stableHandleHashText(uint64_t hash) {
    std::array<char, 17> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hash, 16);
    return std::string(buffer.data(), end);
}

StableHandlesRegistry::StableHandlesRegistry(int64_t maxEntries)
    : table_(StableHandleOps<platform::AXElement>{
                 [](const platform::AXElement& e) -> uint64_t {
                     return std::hash<platform::AXElement>()(e);
                 },
                 [](const platform::AXElement& a, const platform::AXElement& b) { return a == b; }},
             maxEntries) {}

StableHandlesRegistry& StableHandlesRegistry::shared() {
    static StableHandlesRegistry* registry = new StableHandlesRegistry();  // lives for the process
    return *registry;
}

}  // namespace trel::backends
