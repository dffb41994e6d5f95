#pragma once
// The whole text of the web content a window shows, read through the web area's text markers in a
// handful of requests rather than a walk over its elements: the web area that shows in the window,
// the string of its full marker range, readable labels where embedded objects stood, whitespace
// normalised and the text cut to a character budget. Immutable: any thread, any number at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/chain/backend.h"
#include "platform/ax.h"

namespace trel::backends {

inline constexpr int64_t TEXT_MARKERS_DEFAULT_CHARS = 50000;
inline constexpr int64_t TEXT_MARKERS_MIN_CHARS = 256;
inline constexpr int64_t TEXT_MARKERS_MAX_CHARS = 200000;
inline constexpr float WEB_AREA_APP_TIMEOUT_S = 0.35f;
inline constexpr float WEB_AREA_TEXT_TIMEOUT_S = 0.5f;
// Elements the web-area search looks at, both of its phases together, and the deepest element
// whose children it still queues.
inline constexpr int WEB_AREA_SEARCH_VISITS = 180;
inline constexpr int WEB_AREA_SEARCH_DEPTH = 9;
// The label scan for embedded controls.
inline constexpr int CONTROL_SCAN_VISITS = 260;
inline constexpr int CONTROL_SCAN_DEPTH = 13;
inline constexpr double CONTROL_SCAN_SECONDS = 0.040;
inline constexpr size_t CONTROL_LABELS_MAX = 30;
inline constexpr int64_t CONTROL_LABEL_CHARS_MAX = 100;
inline constexpr int64_t CONTROL_LABELS_TOTAL_MAX = 1200;
inline constexpr int64_t ATTACHMENT_LABEL_CHARS = 120;

// What a provider made of one web area.
struct TextMarkerExtraction {
    std::optional<std::string> text;  // absent when the extraction failed
    std::string method;               // "text_markers" or "start_end_markers"
    int64_t axCalls = 0;
    std::optional<std::string> error;  // present exactly when text is absent
    int64_t strippedObjectCount = 0;
    int64_t resolvedObjectCount = 0;
};

class TextMarkerProvider {
  public:
    virtual ~TextMarkerProvider() = default;
    virtual std::optional<platform::AXElement> findWebArea(int32_t pid,
                                                           std::optional<int64_t> windowId) = 0;
    virtual TextMarkerExtraction extractFullText(const platform::AXElement& webArea,
                                                 int64_t maxChars) = 0;
};

// The provider over the platform's accessibility interface.
class LiveAXTextMarkerProvider final : public TextMarkerProvider {
  public:
    std::optional<platform::AXElement> findWebArea(int32_t pid,
                                                   std::optional<int64_t> windowId) override;
    TextMarkerExtraction extractFullText(const platform::AXElement& webArea,
                                         int64_t maxChars) override;
};

class TextMarkersExtractor {
  public:
    explicit TextMarkersExtractor(std::shared_ptr<TextMarkerProvider> provider =
                                      std::make_shared<LiveAXTextMarkerProvider>());
    // "pid", "maxChars", "windowId" from `target`; the reply of the text_markers method.
    daemon::BackendResult extract(const daemon::Dict& target,
                                  const daemon::CancelToken& cancel) const;

  private:
    const std::shared_ptr<TextMarkerProvider> provider_;
};

// One attribute run of an attributed string: its range in UTF-16 units and the elements its
// attachment and link attributes name, when they name elements.
struct ObjectRun {
    int64_t location = 0, length = 0;
    std::optional<platform::AXElement> attachment, link;
};
struct LabelledText {
    std::string text;
    int64_t resolved = 0;  // object replacements given a label
};
// Each object replacement inside a run whose attachment (else link) has a label becomes
// " [label] "; the rest of the text is kept as it is. The runs are in order; what they do not
// cover has no attributes.
LabelledText labelObjectRuns(const std::string& text, const std::vector<ObjectRun>& runs,
                             const std::function<std::string(const platform::AXElement&)>& labelOf);
// What an embedded object calls itself: its description, title, help or value (never the value
// of a field that keeps it hidden), first 120 characters; "" when none.
std::string embeddedObjectLabel(const platform::AXElement& element);

// A "pid" in a request: absent (or not a number) means the front application; a number that is
// no signed 32-bit process id is refused rather than read as another process.
struct RequestedPid {
    std::optional<int32_t> pid;
    bool invalid = false;
};
RequestedPid requestedPid(const daemon::Dict& params);

// The area of the part of `rect` inside `window`; 0 when they do not meet.
double shownArea(const platform::AXRect& rect, const platform::AXRect& window);
// Which of the web areas found shows: the one with the largest visible area (the first on ties)
// when it is above one square point; without frames to judge by, the only one there is.
std::optional<size_t> showingWebArea(const std::vector<std::optional<platform::AXRect>>& frames,
                                     const std::optional<platform::AXRect>& window);
// U+FFFC object replacement characters in the text.
int64_t countObjectReplacements(std::string_view text);
// Two object replacements with at most one letter between them: a row of embedded controls.
bool hasEmbeddedControlCluster(std::string_view text);
// Objects removed, line ends unified, lines trimmed, double spaces collapsed, blank-line runs
// shortened to one and the ends cut; then the first maxChars characters.
std::string normalizeTextMarkerOutput(std::string_view text, int64_t maxChars);

}  // namespace trel::backends
