#include "perception/eyes/caret_filter.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "dump/walker/geometry.h"
#include "perception/eyes/region.h"

namespace trel::perception {

const std::set<std::string, std::less<>> EYES_CARET_EXCLUDED_BUNDLES = {
    "com.apple.terminal",     "com.googlecode.iterm2", "com.mitchellh.ghostty", "dev.warp.warp",
    "dev.warp.warp-stable",   "net.kovidgoyal.kitty",  "org.alacritty",         "io.alacritty",
    "com.github.wez.wezterm", "co.zeit.hyper",         "com.raphaelamorim.rio",
};

bool eyesCaretShaped(const Rect& rect, double scale) {
    const double w = rect.size.width, h = rect.size.height;
    const double m = scale >= 1 ? EYES_CARET_MAX_PX * scale : EYES_CARET_MAX_PX;
    return w > 0 && w <= std::min(m, EYES_CARET_MAX_WIDTH) + 1e-9 && h >= EYES_CARET_MIN_HEIGHT &&
           h <= EYES_CARET_MAX_HEIGHT && h >= EYES_CARET_MIN_ASPECT * w &&
           w * h <= EYES_CARET_MAX_WIDTH * EYES_CARET_MAX_HEIGHT;
}

bool eyesCaretRole(std::string_view role) {
    return role == "AXTextField" || role == "AXTextArea" || role == "AXComboBox";
}

bool eyesCaretExcludedApp(const std::optional<std::string>& bundleId) {
    if (!bundleId) return false;
    std::string lower = *bundleId;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return EYES_CARET_EXCLUDED_BUNDLES.count(lower) > 0;
}

bool eyesCaretScope(const Rect& rect, const std::optional<Rect>& focus,
                    const std::optional<std::vector<Rect>>& region, const std::vector<Rect>& mask,
                    double scale) {
    if (!focus || dump::isNull(*focus) || !(focus->size.width > 0) || !(focus->size.height > 0))
        return false;
    const double pad = EYES_CARET_FOCUS_PAD_PX * std::max(scale, 1.0);
    if (!dump::containsRect(dump::insetBy(*focus, -pad, -pad), rect)) return false;
    return !eyesRelevant({rect}, region, mask).empty();
}

bool EyesCaretFilter::same(const Rect& a, const Rect& b, double scale) {
    const double tol = EYES_CARET_MATCH_PX * std::max(scale, 1.0);
    return std::fabs(dump::minX(a) - dump::minX(b)) <= tol &&
           std::fabs(dump::maxX(a) - dump::maxX(b)) <= tol &&
           std::fabs(dump::minY(a) - dump::minY(b)) <= tol &&
           std::fabs(dump::maxY(a) - dump::maxY(b)) <= tol;
}

std::set<size_t> EyesCaretFilter::ignoredIndices(const std::vector<Rect>& rects, double now,
                                                 double scale) {
    spots_.erase(std::remove_if(spots_.begin(), spots_.end(),
                                [&](const Spot& s) { return now - s.last > EYES_CARET_REPEAT; }),
                 spots_.end());
    struct Group {
        Rect rect;
        std::set<size_t> members;
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < rects.size(); ++i) {
        if (!eyesCaretShaped(rects[i], scale)) continue;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& gr) { return same(gr.rect, rects[i], scale); });
        if (g != groups.end())
            g->members.insert(i);
        else
            groups.push_back({rects[i], {i}});
    }
    auto spotFor = [&](const Rect& r) {
        return std::find_if(spots_.begin(), spots_.end(),
                            [&](const Spot& s) { return same(s.rect, r, scale); });
    };
    if (groups.size() == 1) {
        auto spot = spotFor(groups[0].rect);
        if (spot != spots_.end()) {
            spot->last = now;
            if (spot->caret || now - spot->born >= EYES_CARET_CONFIRM) {
                spot->caret = true;
                Spot kept = *spot;
                spots_ = {kept};
                return groups[0].members;
            }
            return {};
        }
    }
    std::vector<Spot> fresh;
    for (const Group& g : groups) {
        auto spot = spotFor(g.rect);
        if (spot != spots_.end())
            spot->last = now;
        else
            fresh.push_back({g.rect, now, now, false});
    }
    if (!fresh.empty()) {
        if (fresh.size() > EYES_CARET_SPOTS) fresh.resize(EYES_CARET_SPOTS);
        spots_ = std::move(fresh);
    }
    return {};
}

EyesCaretFilter::Judgement EyesCaretFilter::judge(const std::vector<Rect>& rects, double now,
                                                  double scale) {
    const std::set<size_t> ignored = ignoredIndices(rects, now, scale);
    Judgement j;
    for (size_t i = 0; i < rects.size(); ++i)
        (ignored.count(i) ? j.ignored : j.counted).push_back(rects[i]);
    return j;
}

bool EyesCaretFilter::repaintsCaret(const Rect& rect, double now, double scale) const {
    return std::any_of(spots_.begin(), spots_.end(), [&](const Spot& s) {
        return s.caret && now - s.last <= EYES_CARET_REPEAT && same(s.rect, rect, scale);
    });
}

}  // namespace trel::perception
