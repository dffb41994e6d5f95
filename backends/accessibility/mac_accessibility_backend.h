#pragma once
// The accessibility service of the daemon's chain: the focused element of the front application,
// the element under a point, the selected text, a terminal window's text and the tree dump, each
// read through the same code as the matching subcommand. Elements it reports get stable handles
// from the process-wide registry. Web text and open and save panels hand over to their engines
// after preparing the target. Immutable and lock-free: any lane, any number at once. The actions
// and the search answer "unavailable" here until they are built.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "backends/accessibility/dialog_operator.h"
#include "backends/accessibility/text_markers.h"
#include "daemon/chain/backend.h"

namespace trel::backends {

// Messaging time-outs set on the elements these reads ask first, restored afterwards.
inline constexpr float AX_READ_TIMEOUT_S = 0.25f;
inline constexpr float TERMINAL_APP_TIMEOUT_S = 0.35f;
// Characters kept of a hit element's label.
inline constexpr int64_t HIT_LABEL_MAX = 120;
// How long a freshly primed browser gets to build its web tree before web text is read again.
inline constexpr int64_t FRESH_PRIME_RETRY_MS = 200;
// How long a search waits for a browser whose full tree it has just switched on.
inline constexpr int64_t FRESH_PRIME_WAIT_MS = 200;

class MacAccessibilityBackend final : public daemon::AccessibilityBackend {
  public:
    // `inputDriver` is the raw driver (no guard, no recording) that typing into the focused
    // element will use.
    explicit MacAccessibilityBackend(std::shared_ptr<daemon::InputDriverBackend> inputDriver);

    // Asked in one exchange, by position.
    static constexpr std::array<std::string_view, 9> focusedAttrs{
        "AXRole",  "AXSubrole",     "AXAutocompleteValue", "AXEditableAncestor",
        "AXTitle", "AXDescription", "AXPlaceholderValue",  "AXValue",
        "AXWindow"};
    static constexpr std::array<std::string_view, 7> hitTestAttrs{
        "AXRole",     "AXTitle", "AXDescription", "AXValue", "AXPlaceholderValue",
        "AXPosition", "AXSize"};

    daemon::BackendResult focusedElement() override;
    daemon::BackendResult hitTest(daemon::Point pt) override;
    daemon::BackendResult selection() override;
    daemon::BackendResult terminalText(int32_t pid) override;
    daemon::BackendResult axSemantic(daemon::Point pt, std::string operation,
                                     std::optional<std::string> argument) override;
    daemon::BackendResult dump(std::optional<int32_t> pid, std::optional<int64_t> budgetMs,
                               std::optional<int64_t> totalMs, bool allowLazyA11y,
                               bool focusedWindow, std::optional<int64_t> textMax,
                               daemon::CancelToken cancel) override;
    daemon::BackendResult pressAt(daemon::Point pt, std::optional<daemon::Dict> row) override;
    daemon::BackendResult typeAt(daemon::Point pt, std::string text,
                                 std::optional<daemon::Dict> row) override;
    daemon::BackendResult typeFocus(std::string text, daemon::CancelToken cancel) override;
    daemon::BackendResult axAction(std::string action, daemon::Dict target,
                                   daemon::Dict opts) override;
    daemon::BackendResult axFind(daemon::Dict query, daemon::CancelToken cancel) override;
    daemon::BackendResult textMarkers(daemon::Dict target, daemon::CancelToken cancel) override;
    daemon::BackendResult dialogFile(daemon::Dict op, daemon::CancelToken cancel) override;

  private:
    const std::shared_ptr<daemon::InputDriverBackend> inputDriver_;
    const TextMarkersExtractor textMarkerExtractor_;
    const DialogOperatorEngine dialogEngine_;
};

// A coordinate rounded to a whole number, halves away from zero; nothing when it is not finite or
// does not fit a signed 64-bit integer.
std::optional<int64_t> roundedCoordinate(double value);

}  // namespace trel::backends
