#include "perception/eyes/region.h"

#include <algorithm>

#include "dump/walker/geometry.h"
#include "dump/walker/node_cache.h"
#include "perception/pixelrows/records.h"
#include "platform/services.h"
#include "platform/windowserver.h"

namespace trel::perception {

namespace {

bool atLeastOnePoint(const Rect& r) {
    return dump::width(r) >= 1 && dump::height(r) >= 1;
}

// The platform's number reads an integer only when it is one.
std::optional<int64_t> integerOf(const platform::AXValue* v) {
    if (!v) return std::nullopt;
    return v->integer();
}

}  // namespace

std::vector<EyesWindowInfo> eyesWindowInfos(const platform::AXValue& list, pid_t pid,
                                            const std::set<pid_t>& excluded) {
    std::vector<EyesWindowInfo> out;
    const platform::AXArray* rows = list.array();
    if (!rows) return out;
    for (const platform::AXValue& row : *rows) {
        const platform::AXDictionary* d = row.dictionary();
        if (!d) continue;
        auto at = [d](std::string_view key) -> const platform::AXValue* {
            auto it = d->find(key);
            return it == d->end() ? nullptr : &it->second;
        };
        auto owner = integerOf(at(platform::WINDOW_OWNER_PID_KEY));
        if (!owner) continue;
        const auto ownerPid = static_cast<pid_t>(*owner);
        if (*owner != pid && !excluded.count(ownerPid)) continue;
        auto layer = integerOf(at(platform::WINDOW_LAYER_KEY));
        if (!layer) continue;
        const platform::AXValue* boundsValue = at(platform::WINDOW_BOUNDS_KEY);
        if (!boundsValue) continue;
        auto bounds = platform::rectFromDictionaryRepresentation(*boundsValue);
        if (!bounds) continue;
        double alpha = 1.0;
        if (const platform::AXValue* a = at(platform::WINDOW_ALPHA_KEY))
            alpha = a->number().value_or(1.0);
        out.push_back({ownerPid, *layer, dump::standardized(*bounds), alpha});
    }
    return out;
}

EyesRegion eyesComputeRegion(pid_t pid, const std::set<pid_t>& excluded,
                             const std::optional<Rect>& display) {
    auto list =
        platform::windowServer().copyWindowInfo(EYES_WINDOW_LIST_OPTIONS, platform::NULL_WINDOW_ID);
    if (!list || !list->array()) return {};
    std::vector<EyesWindowInfo> windows = eyesWindowInfos(*list, pid, excluded);
    EyesRegion out;
    if (pid > 0) out.region = eyesTargetRegion(windows, pid);
    out.mask = eyesMask(windows, excluded, display);
    return out;
}

std::optional<std::vector<Rect>> eyesTargetRegion(const std::vector<EyesWindowInfo>& windows,
                                                  pid_t pid) {
    std::vector<const EyesWindowInfo*> own;
    for (const auto& w : windows)
        if (w.pid == pid && w.layer >= 0 && w.alpha > 0 && atLeastOnePoint(w.bounds))
            own.push_back(&w);
    if (own.empty()) return std::nullopt;
    auto main = std::find_if(own.begin(), own.end(), [](auto* w) { return w->layer == 0; });
    if (main == own.end()) main = own.begin();
    std::vector<Rect> region{(*main)->bounds};
    for (auto it = own.begin(); it != own.end(); ++it) {
        if (it == main) continue;
        if ((*it)->layer > 0 || dump::intersects((*it)->bounds, (*main)->bounds))
            region.push_back((*it)->bounds);
    }
    return region;
}

std::vector<Rect> eyesMask(const std::vector<EyesWindowInfo>& windows,
                           const std::set<pid_t>& excluded, const std::optional<Rect>& display) {
    std::vector<Rect> mask;
    if (excluded.empty()) return mask;
    std::vector<Rect> covered;
    for (const auto& w : windows)
        if (!excluded.count(w.pid) && w.layer >= 0 && atLeastOnePoint(w.bounds) && w.alpha > 0)
            covered.push_back(w.bounds);
    for (const auto& w : windows) {
        if (!excluded.count(w.pid)) continue;
        if (w.layer < 0 || !atLeastOnePoint(w.bounds)) continue;
        if (std::any_of(covered.begin(), covered.end(),
                        [&](const Rect& c) { return dump::containsRect(w.bounds, c); }))
            continue;
        if (display && dump::eyesCoverage({w.bounds}, *display) >= EYES_OVERLAY_COVERAGE) continue;
        mask.push_back(w.bounds);
    }
    return mask;
}

std::vector<Rect> eyesRelevant(const std::vector<Rect>& rects,
                               const std::optional<std::vector<Rect>>& region,
                               const std::vector<Rect>& mask) {
    std::vector<Rect> kept;
    for (const Rect& r : rects) {
        if (!(r.size.width > 0) || !(r.size.height > 0)) continue;
        if (std::any_of(mask.begin(), mask.end(), [&](const Rect& m) {
                return dump::containsRect(dump::insetBy(m, -1, -1), r);
            }))
            continue;
        kept.push_back(r);
    }
    if (!region) return kept;
    if (kept.empty()) return {};
    std::vector<Rect> out;
    for (const Rect& r : kept)
        if (std::any_of(region->begin(), region->end(),
                        [&](const Rect& g) { return dump::intersects(r, g); }))
            out.push_back(r);
    return out;
}

std::optional<Rect> eyesRegionBox(const std::optional<std::vector<Rect>>& region) {
    if (!region || region->empty()) return std::nullopt;
    Rect u = dump::nullRect();
    for (const Rect& r : *region) u = rectUnion(u, r);
    if (dump::isNull(u) || dump::width(u) < 8 || dump::height(u) < 8) return std::nullopt;
    return u;
}

}  // namespace trel::perception
