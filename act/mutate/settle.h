#pragma once
// Waiting for the effect of an act on another application, and the small judgements around it.
// Everything here runs on the main thread: the waits run the main run loop in short slices, so
// observers, event taps, workspace notifications and timers scheduled there keep firing. Reads
// are counted accessibility reads (health counters) except the fingerprint's, which touch none.
// Nothing here fails: unreadable attributes read as absent.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "act/mutate/mutation_state.h"
#include "platform/ax.h"

namespace trel::act {

struct SettleResult {
    double ms = 0;   // one decimal
    std::string by;  // "postcondition", "quiet" or "cap"
};

// A quiet window: the settle ends once `probe` has given the same text for `window` seconds.
struct QuietProbe {
    double window = 0;
    std::function<std::string()> probe;
};

// Returns at the latest `cap` seconds (plus one check and one run-loop slice) after the call.
// An empty `ready` means no postcondition.
SettleResult settleAfterMutation(double cap, const std::function<bool()>& ready,
                                 double grace = act::MUTATION_SETTLE_GRACE,
                                 double poll = act::MUTATION_SETTLE_POLL,
                                 const std::optional<QuietProbe>& quiet = std::nullopt);

// Runs the main run loop until `until` (the platform clock's monotonic seconds) less
// MUTATION_PUMP_EARLY, in slices of at most MUTATION_PUMP_SLICE.
void pumpRunLoop(double until);
// 32 zero-time runs of the main run loop.
void drainRunLoop();

std::optional<double> mutationQuietWindow(std::string_view action, bool succeeded,
                                          bool hasPostcondition, bool web);
// Seconds to wait for typed text: 2 ms a UTF-16 unit, within [0.25, 3.0].
double keysSettleCap(int64_t textUnits);
// `previous` with the UTF-16 `range` replaced by `text`, or `text` when the range does not fit.
std::string mutationExpectedText(const std::string& previous,
                                 const std::optional<platform::AXRange>& range,
                                 const std::string& text);

// The test that an act has landed, or an empty function when the action has none.
std::function<bool()> mutationPostcondition(
    std::string_view action, platform::AXError status, const platform::AXElement& element,
    const std::string& role, const std::string& text, const std::vector<std::string>& keys,
    const std::string& valueBefore, const std::optional<platform::AXValue>& rawBefore,
    const std::optional<platform::AXRange>& rangeBefore, std::optional<bool> focusedBefore);

// Hashes of the target's and the application's volatile attributes, the front pid and the
// activation count, as one comparable text. Two uncounted requests.
std::string mutationFingerprint(const platform::AXElement& element, const platform::AXElement& app,
                                int64_t activations);

// {"redacted":true} for a secure value, else {"valueHash", "length"}: never the value itself.
nlohmann::json mutationValueFacts(const std::string& value, bool secure,
                                  const std::function<std::string(const std::string&)>& hash);
// A secure field does not tell whether it already contained the text.
std::string mutationDeliveryShown(std::string_view word, bool secure);

}  // namespace trel::act
