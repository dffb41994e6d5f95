#pragma once
// Module state and constants of the verified mutation: its references and sequence, the settle
// wait, the fingerprints, and the stop flag. The observe server's main thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace trel::act {
struct MutationRefs;
}  // namespace trel::act

namespace trel::act {

// Window number -> the rows of its last inspection.
extern std::unordered_map<uint32_t, std::shared_ptr<act::MutationRefs>> mutationRefs;
extern int64_t mutationSequence;
inline constexpr std::array<std::string_view, 4> MUTATION_TEXT_ROLES{"AXTextArea", "AXTextField",
                                                                     "AXComboBox", "AXSearchField"};
inline constexpr std::array<std::string_view, 5> MUTATION_SIGNATURE_ATTRS{
    "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXIdentifier"};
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

// A long-lived subcommand was asked to end (SIGTERM, SIGINT): a mutation in progress stops at its
// next wait and runs its restore steps before the process exits. Any thread.
extern std::atomic<bool> stopRequested;

}  // namespace trel::act
