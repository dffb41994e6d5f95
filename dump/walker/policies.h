#pragma once
// The walker's per-node decisions that need no walker: viewport clips, visibility, web pruning,
// the usable frame of a text area, the value a control row may show, and the visible excerpt of a
// text area. Pure functions except axViewportText, which reads the element (two requests, bounded
// by the messaging time-out in force). Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dump/walker/geometry.h"
#include "dump/walker/walk_tables.h"
#include "platform/ax.h"

namespace trel::dump {

// Longest visible-text read and excerpt of a text area (UTF-16 units, characters).
inline constexpr int64_t VIEWPORT_TEXT_READ_MAX = 4096;
inline constexpr int64_t VIEWPORT_TEXT_EXCERPT_MAX = 220;
// The roles whose frame narrows the visible clip of their subtree.
inline constexpr std::array<std::string_view, 4> VIEWPORT_ROLES{"AXWindow", "AXSheet",
                                                                "AXScrollArea", "AXWebArea"};

// The clip a node's children inherit: a viewport role with a positive frame cuts the inherited
// clip (possibly to the null rectangle); every other node passes it on.
std::optional<Rect> axViewportClip(std::string_view role, const std::optional<Rect>& frame,
                                   const std::optional<Rect>& inherited);
// Whether a frame with positive size shows its centre in the clip (no clip: always).
bool axCenterVisible(const std::optional<Rect>& frame, const std::optional<Rect>& clip);
// Whether web content lies so far outside the viewport that its children are not walked.
bool axPruneOffscreen(std::string_view role, const std::optional<Rect>& frame,
                      const std::optional<Rect>& clip, bool inWeb,
                      double margin = dump::AX_PRUNE_MARGIN);
// The part of a text area a user can reach: its frame cut to the clip; nothing for a sliver of one
// point or less. Other roles keep their frame.
std::optional<Rect> axInteractionFrame(std::string_view role, const std::optional<Rect>& frame,
                                       const std::optional<Rect>& clip);
// Whether any caption, or else the lazily produced one, names a secret (the "pin" word counts).
bool axCaptionsNameSecret(
    const std::vector<std::optional<std::string>>& captions,
    const std::function<std::optional<std::string>()>& lazy = [] {
        return std::optional<std::string>();
    });
// The value a control row reports: only for value roles, never for secure or secret-named fields,
// collapsed and cut to 80 characters, long numbers shortened, and nothing when it repeats the
// label.
std::optional<std::string> axRowValue(std::string_view role,
                                      const std::optional<std::string>& subrole,
                                      const std::optional<std::string>& value,
                                      std::string_view label);
// A readable visible range: nothing when empty, negative or overflowing; at most 4096 units long.
std::optional<platform::AXRange> axVisibleTextRange(const platform::AXRange& range);
// The visible excerpt of a readable (not secure, value not hidden: ax::axValueHidden) text area,
// or nothing. Reads AXVisibleCharacterRange (counted in the health counters) and AXStringForRange
// (not counted).
std::optional<std::string> axViewportText(const platform::AXElement& element, std::string_view role,
                                          const std::optional<std::string>& subrole,
                                          bool valueHidden);

// Whether two texts are equal as Unicode strings (canonically equivalent forms are equal).
bool sameText(std::string_view a, std::string_view b);

}  // namespace trel::dump
