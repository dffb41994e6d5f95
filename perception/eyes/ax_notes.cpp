#include "perception/eyes/ax_notes.h"

#include <algorithm>

namespace trel::perception {

namespace {

struct NoteClass {
    std::string_view name, kind;
    EyesNotifyScope scope;
};

// The scope here is the one without a role; the three role-dependent names are decided below.
constexpr std::array<NoteClass, 19> CLASSES{{
    {"AXFocusedWindowChanged", "window", EyesNotifyScope::all},
    {"AXMainWindowChanged", "window", EyesNotifyScope::all},
    {"AXFocusedUIElementChanged", "focus", EyesNotifyScope::node},
    {"AXValueChanged", "value", EyesNotifyScope::node},
    {"AXTitleChanged", "title", EyesNotifyScope::node},
    {"AXCreated", "created", EyesNotifyScope::parent},
    {"AXUIElementDestroyed", "destroyed", EyesNotifyScope::none},
    {"AXWindowCreated", "window", EyesNotifyScope::all},
    {"AXWindowMiniaturized", "window", EyesNotifyScope::all},
    {"AXWindowDeminiaturized", "window", EyesNotifyScope::all},
    {"AXSheetCreated", "window", EyesNotifyScope::all},
    {"AXMoved", "geometry", EyesNotifyScope::all},
    {"AXResized", "geometry", EyesNotifyScope::all},
    {"AXMenuOpened", "menu", EyesNotifyScope::none},
    {"AXMenuClosed", "menu", EyesNotifyScope::none},
    {"AXLayoutChanged", "layout", EyesNotifyScope::subtree},
    {"AXSelectedChildrenChanged", "selection", EyesNotifyScope::subtree},
    {"AXRowCountChanged", "rows", EyesNotifyScope::subtree},
    {"AXSelectedRowsChanged", "selection", EyesNotifyScope::subtree},
}};

const NoteClass* classOf(std::string_view name) {
    for (const auto& c : CLASSES)
        if (c.name == name) return &c;
    return nullptr;
}

bool is(const std::optional<std::string>& s, std::string_view v) {
    return s && *s == v;
}

}  // namespace

std::string eyesNoteKind(std::string_view name) {
    const NoteClass* c = classOf(name);
    return std::string(c ? c->kind : "other");
}

bool eyesWindowNoteUndecided(const std::optional<std::string>& role,
                             const std::optional<std::string>& subrole) {
    return is(role, "AXWindow") && (!subrole || subrole->empty() || *subrole == "AXUnknown");
}

std::string eyesWindowNoteKind(const std::optional<std::string>& role,
                               const std::optional<std::string>& subrole) {
    if (is(role, "AXSheet")) return "dialog";
    if (is(role, "AXWindow") && subrole) {
        if (*subrole == "AXDialog" || *subrole == "AXSystemDialog") return "dialog";
        if (*subrole == "AXStandardWindow") return "window";
    }
    return "popup";
}

bool eyesNoteNeedsWalk(std::string_view name, bool known) {
    return known || name != "AXUIElementDestroyed";
}

bool eyesScopeNeedsRole(std::string_view name) {
    return name == "AXValueChanged" || name == "AXMoved" || name == "AXResized";
}

EyesNotifyScope eyesNotifyScope(std::string_view name, const std::optional<std::string>& role) {
    if (name == "AXValueChanged")
        return is(role, "AXScrollBar") || is(role, "AXValueIndicator")
                   ? EyesNotifyScope::parentSubtree
                   : EyesNotifyScope::node;
    if (name == "AXMoved" || name == "AXResized")
        return !role || is(role, "AXWindow") || is(role, "AXSheet") ? EyesNotifyScope::all
                                                                    : EyesNotifyScope::subtree;
    const NoteClass* c = classOf(name);
    return c ? c->scope : EyesNotifyScope::node;
}

std::optional<double> eyesNextWalkAt(bool onDemand, const EyesSchedule& s, double now) {
    if (onDemand) return now;
    if (s.notifyFirst < 0) return std::nullopt;
    return std::max(s.lastNotifyWalk + EYES_NOTIFY_SPACING,
                    std::min(s.notifyFirst + EYES_NOTIFY_MAX, s.notifyLast + EYES_NOTIFY_QUIET));
}

bool eyesWalkLive(bool changedApp, bool fullRequested, bool notifyAll, int notified,
                  bool cacheEmpty, bool onDemand, double sinceLive) {
    if (changedApp || fullRequested || notifyAll || cacheEmpty || notified > EYES_NOTIFY_LIVE_AT)
        return true;
    return onDemand && sinceLive >= EYES_LIVE_EVERY;
}

}  // namespace trel::perception
