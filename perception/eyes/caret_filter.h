#pragma once
// Recognises the repaints of a blinking text caret: caret-shaped rectangles are remembered as
// spots, a spot repainted again after a short delay is a caret, and its later repaints are
// removed while they keep coming. Rectangles are global points; `scale` is points per frame
// pixel. A value used on the frames queue only; no lock.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ax.h"

namespace trel::perception {

using Rect = platform::AXRect;

inline constexpr double EYES_CARET_MAX_PX = 5.0;
inline constexpr double EYES_CARET_MAX_WIDTH = 7.0;
inline constexpr double EYES_CARET_MIN_HEIGHT = 8.0;
inline constexpr double EYES_CARET_MAX_HEIGHT = 48.0;
inline constexpr double EYES_CARET_MIN_ASPECT = 2.5;
inline constexpr double EYES_CARET_MATCH_PX = 0.5;
inline constexpr double EYES_CARET_CONFIRM = 0.2;
inline constexpr double EYES_CARET_REPEAT = 1.25;
inline constexpr size_t EYES_CARET_SPOTS = 16;
inline constexpr double EYES_CARET_FOCUS_PAD_PX = 1.0;

// Terminal applications, whose carets are not followed (lower-case bundle identifiers).
extern const std::set<std::string, std::less<>> EYES_CARET_EXCLUDED_BUNDLES;

bool eyesCaretShaped(const Rect& rect, double scale = 1.0);
bool eyesCaretRole(std::string_view role);
bool eyesCaretExcludedApp(const std::optional<std::string>& bundleId);
// Whether a dirty rectangle may repaint the focused element's caret: inside the focus (grown by
// the pad) and relevant to the region and mask.
bool eyesCaretScope(const Rect& rect, const std::optional<Rect>& focus,
                    const std::optional<std::vector<Rect>>& region, const std::vector<Rect>& mask,
                    double scale = 1.0);

class EyesCaretFilter {
  public:
    struct Spot {
        Rect rect;
        double born = 0, last = 0;
        bool caret = false;
    };

    static bool same(const Rect& a, const Rect& b, double scale);

    // Updates the spots with one frame's candidates; the positions to remove as caret repaints.
    std::set<size_t> ignoredIndices(const std::vector<Rect>& rects, double now, double scale = 1.0);
    struct Judgement {
        std::vector<Rect> counted, ignored;
    };
    Judgement judge(const std::vector<Rect>& rects, double now, double scale = 1.0);
    // Whether a rectangle repaints a confirmed, still blinking caret; changes nothing.
    bool repaintsCaret(const Rect& rect, double now, double scale = 1.0) const;

    const std::vector<Spot>& spots() const { return spots_; }

  private:
    std::vector<Spot> spots_;
};

}  // namespace trel::perception
