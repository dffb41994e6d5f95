// The window actions (raise, close, move, minimise and restore, leaving full screen), the buttons
// of save prompts, and the output volume and mute.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <utility>

#include "ax/geometry.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/app_control/app_control_internal.h"
#include "backends/app_control/mac_app_control_backend.h"
#include "platform/app_lifecycle.h"
#include "platform/services.h"
#include "voice/output_level/output_level.h"
#include "windows/commands/window_commands.h"

namespace trel::backends {

using namespace app_control;  // NOLINT(google-build-using-namespace)
using platform::AXElement;
using platform::AXError;
using platform::AXPoint;
using platform::AXRect;
using platform::AXSize;
using platform::AXValue;

namespace {

bool processMissing(pid_t pid) {
    return platform::workspace().probeProcess(pid) == platform::ProcessProbe::NoSuchProcess;
}

bool readsTrue(const AXElement& element, std::string_view attribute) {
    return ax::boolOf(ax::copyAttr(element, attribute)).value_or(false);
}

bool setFlag(const AXElement& element, std::string_view attribute, bool value) {
    return platform::ax().setAttributeValue(element, attribute, AXValue::boolean(value)) ==
           AXError::Success;
}

// The window an action works on: the one numbered `id` when given (nothing when none has that
// number), else the first.
std::optional<AXElement> targetWindow(const std::vector<AXElement>& appWindows,
                                      std::optional<uint32_t> id) {
    if (id) {
        for (const AXElement& w : appWindows)
            if (ax::axWindowNumber(w) == *id) return w;
        return std::nullopt;
    }
    if (appWindows.empty()) return std::nullopt;
    return appWindows.front();
}

// How a window is recognised after an action: by its number, else by element identity (and, for
// a close, by the list growing shorter).
struct WindowMark {
    std::optional<uint32_t> number;
    AXElement element;
    size_t count = 0;

    bool goneFrom(const std::vector<AXElement>& now, bool shorterCounts) const {
        if (number) {
            for (const AXElement& w : now)
                if (ax::axWindowNumber(w) == *number) return false;
            return true;
        }
        if (shorterCounts && now.size() < count) return true;
        for (const AXElement& w : now)
            if (w == element) return false;
        return true;
    }
};

WindowMark markOf(const AXElement& window, std::optional<uint32_t> id, size_t count) {
    return {id ? id : ax::axWindowNumber(window), window, count};
}

std::vector<AXElement> windowsNow(const AXElement& app) {
    return ax::elementsOf(ax::copyAttr(app, "AXWindows"));
}

std::string buttonLabel(const AXElement& button) {
    std::optional<std::string> label = ax::axString(button, "AXTitle");
    if (!label) label = ax::axString(button, "AXDescription");
    return ax::lowercased(ax::trimmedWhitespace(label.value_or("")));
}

// The buttons of one container, breadth-first, at most PROMPT_SEARCH_MAX elements examined.
std::vector<PromptCandidate> promptCandidates(const AXElement& container) {
    std::vector<PromptCandidate> found;
    std::deque<std::pair<AXElement, int64_t>> queue{{container, 0}};
    int64_t examined = 0;
    while (!queue.empty() && examined < PROMPT_SEARCH_MAX) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        ++examined;
        if (ax::axRole(element) == "AXButton") {
            PromptCandidate c;
            c.el = element;
            c.title = buttonLabel(element);
            const std::string subrole = ax::axString(element, "AXSubrole").value_or("");
            c.isDefault = readsTrue(element, "AXDefaultButton") || subrole == "AXDefaultButton";
            c.isCancel = c.title == "cancel" || subrole == "AXCancelButton";
            found.push_back(std::move(c));
        }
        if (depth <= PROMPT_SEARCH_DEPTH)
            for (AXElement& child : ax::axChildren(element)) queue.emplace_back(child, depth + 1);
    }
    return found;
}

// A 32-bit float as the double its shortest decimal form names, so 0.3f answers 0.3 rather than
// the wider value its bits make.
double floatNumber(float v) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, v);
    if (ec != std::errc()) return static_cast<double>(v);
    double out = static_cast<double>(v);
    (void)std::from_chars(text, end, out);
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

std::optional<size_t> choosePromptButton(const std::vector<PromptCandidate>& candidates,
                                         std::string_view choice) {
    auto first = [&](auto fits) -> std::optional<size_t> {
        for (size_t i = 0; i < candidates.size(); ++i)
            if (fits(candidates[i])) return i;
        return std::nullopt;
    };
    if (choice == "cancel") {
        if (auto i = first([](const PromptCandidate& c) { return c.isCancel; })) return i;
        return first([](const PromptCandidate& c) {
            return c.title == "cancel" || c.title == "keep editing";
        });
    }
    if (choice == "discard") {
        return first([](const PromptCandidate& c) {
            return contains(c.title, "don't save") || contains(c.title, "dont save") ||
                   contains(c.title, "discard") || c.title == "delete" || c.title == "no";
        });
    }
    if (choice == "save") {
        if (auto i = first([](const PromptCandidate& c) {
                return c.title == "save" || c.title == "save..." || c.title == "yes";
            }))
            return i;
        return first([](const PromptCandidate& c) { return c.isDefault; });
    }
    return std::nullopt;
}

BackendResult MacAppControlBackend::raiseWindow(int32_t pid, std::optional<uint32_t> id,
                                                std::optional<daemon::Rect> rect) {
    if (processMissing(pid)) return unavailable("no-such-pid");
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_ACTION_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    if (appWindows.empty()) return unavailable("no-windows");

    std::optional<AXElement> target;
    if (id) {
        for (const AXElement& w : appWindows)
            if (ax::axWindowNumber(w) == *id) {
                target = w;
                break;
            }
    }
    if (!target && rect) {
        auto near = [](double a, double b) { return std::fabs(a - b) < RAISE_RECT_TOLERANCE; };
        for (const AXElement& w : appWindows) {
            auto p = ax::axPoint(w, "AXPosition");
            auto s = ax::axSize(w, "AXSize");
            // The height is left out: a window may have grown a toolbar or a tab strip.
            if (p && s && near(p->x, rect->x) && near(p->y, rect->y) && near(s->width, rect->w)) {
                target = w;
                break;
            }
        }
    }
    if (!target) target = appWindows.front();

    bool raised = platform::ax().performAction(*target, "AXRaise") == AXError::Success;
    if (!raised) raised = setFlag(*target, "AXMain", true);

    bool activated = false;
    if (auto running = runningApp(pid)) {
        activated = platform::workspace().activate(pid, platform::ACTIVATE_IGNORING_OTHER_APPS);
        if (!activated) {
            const AXElement frontmost = AXElement::application(pid);
            ax::ScopedMessagingTimeout quick(frontmost, FRONTMOST_SET_TIMEOUT_S);
            activated = setFlag(frontmost, "AXFrontmost", true);
        }
        if (!activated && running->bundlePath && !running->bundlePath->empty())
            activated = openAppViaLaunchServices(*running->bundlePath);
    }
    if (!raised && !activated) return unavailable("raise-failed");
    return BackendResult::success({{"pid", pid}, {"raised", raised}, {"activated", activated}});
}

BackendResult MacAppControlBackend::closeWindow(int32_t pid, std::optional<uint32_t> id,
                                                bool asked) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_ACTION_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    const std::optional<AXElement> target = targetWindow(appWindows, id);
    if (!target) return unavailable("window-not-found");
    const WindowMark mark = markOf(*target, id, appWindows.size());

    // The whole application is asked to quit only when the caller allowed it.
    auto quitInstead = [&](const char* word) {
        if (!asked || !runningApp(pid)) return unavailable(word);
        const bool accepted = platform::applicationLifecycle().terminate(pid);
        return BackendResult::success({{"pid", pid}, {"closed", accepted}, {"asked", true}});
    };
    const std::optional<AXElement> button = ax::elementOf(ax::copyAttr(*target, "AXCloseButton"));
    if (!button) return quitInstead("no-close-button");
    if (platform::ax().performAction(*button, "AXPress") != AXError::Success)
        return quitInstead("close-failed");
    bool closed = false;
    for (int poll = 0; poll < CLOSE_POLLS && !closed; ++poll) {
        pause(POLL_PAUSE_MS);
        closed = mark.goneFrom(windowsNow(app), true);
    }
    return BackendResult::success({{"pid", pid}, {"closed", closed}, {"asked", asked}});
}

BackendResult MacAppControlBackend::moveWindow(int32_t pid, daemon::Rect rect,
                                               std::optional<daemon::Rect> match) {
    if (!trusted()) return refusedWith("permission_denied", "not-trusted");
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_GEOMETRY_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    if (appWindows.empty()) return refusedWith("unavailable", "no-windows");

    std::optional<AXRect> near;
    if (match) near = AXRect{{match->x, match->y}, {match->w, match->h}};
    windows::WindowMatch m = windows::matchWindow(appWindows, near);
    if (m.refusal) {
        const json& refusal = *m.refusal;
        std::string word = "ambiguous";
        if (auto it = refusal.find("error"); it != refusal.end() && it->is_string())
            word = it->get<std::string>();
        return BackendResult::failure("invalid_params", word, refusal);
    }
    if (!m.window)
        return refusedWith("unavailable", "window-not-found", {{"candidates", appWindows.size()}});
    const AXElement& window = *m.window;
    if (readsTrue(window, "AXFullScreen")) return refusedWith("unavailable", "fullscreen");
    if (readsTrue(window, "AXMinimized")) return refusedWith("unavailable", "minimized");
    if (!windows::axSettable(window, "AXPosition"))
        return refusedWith("unavailable", "position-not-settable");

    const AXPoint origin{rect.x, rect.y};
    (void)windows::axSetPoint(window, "AXPosition", origin);
    const bool resized = windows::axSettable(window, "AXSize") &&
                         windows::axSetSize(window, "AXSize", AXSize{rect.w, rect.h});
    // A resize may move the window: it goes back where it was asked to be.
    (void)windows::axSetPoint(window, "AXPosition", origin);
    auto p = readPoint(window, "AXPosition");
    auto s = readSize(window, "AXSize");
    if (!p || !s) return refusedWith("unavailable", "readback-failed");
    auto close = [](double a, double b) { return std::fabs(a - b) <= MOVE_EXACT_TOLERANCE; };
    const bool exact = close(p->x, rect.x) && close(p->y, rect.y) && close(s->width, rect.w) &&
                       close(s->height, rect.h);
    json applied = frameJSON({*p, *s});
    json out = {{"ok", true}, {"pid", pid}, {"exact", exact}, {"resized", resized}};
    out["applied"] = applied;
    out.update(applied);
    return BackendResult::success(std::move(out));
}

BackendResult MacAppControlBackend::windowState(int32_t pid, std::optional<uint32_t> id,
                                                std::string state) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_ACTION_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    const std::optional<AXElement> target = targetWindow(appWindows, id);
    if (!target) return refusedWith("unavailable", "window-not-found");
    const std::string word = ax::lowercased(state);
    if (word == "minimize") {
        if (!setFlag(*target, "AXMinimized", true))
            return refusedWith("unavailable", "minimize-failed");
        return BackendResult::success({{"state", "minimized"}});
    }
    if (word == "restore") {
        if (!setFlag(*target, "AXMinimized", false))
            return refusedWith("unavailable", "restore-failed");
        return BackendResult::success({{"state", "restored"}});
    }
    return BackendResult::failure("invalid_params", "Unknown window state: " + state);
}

BackendResult MacAppControlBackend::leaveFullscreen(int32_t pid) {
    if (!trusted()) return refusedWith("permission_denied", "not-trusted");
    if (processMissing(pid)) return refusedWith("unavailable", "no-such-pid");
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_GEOMETRY_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    if (appWindows.empty()) return refusedWith("unavailable", "no-windows");
    // Once, before any window moves: the focus guard lets the application come to the front.
    windows::postIntendedRaise(pid);
    int64_t left = 0, failed = 0;
    for (const AXElement& w : appWindows) {
        if (!readsTrue(w, "AXFullScreen")) continue;
        if (windows::axSettable(w, "AXFullScreen") && setFlag(w, "AXFullScreen", false))
            ++left;
        else
            ++failed;
    }
    if (left == 0 && failed > 0) {
        return refusedWith("unavailable", "set-failed",
                           {{"windows", appWindows.size()}, {"failed", failed}});
    }
    json out = {{"ok", true}, {"left", left}, {"windows", appWindows.size()}};
    if (failed > 0) out["failed"] = failed;
    return BackendResult::success(std::move(out));
}

BackendResult MacAppControlBackend::promptButton(int32_t pid, std::optional<uint32_t> id,
                                                 std::string choice) {
    if (!trusted()) return refusedWith("permission_denied", "not-trusted");
    const std::string word = ax::lowercased(choice);
    if (word != "save" && word != "discard" && word != "cancel")
        return refusedWith("invalid_params", "usage");
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, WINDOW_ACTION_TIMEOUT_S);
    const std::vector<AXElement> appWindows = axWindowsWithBrowserPrime(pid, app);
    const std::optional<AXElement> target = targetWindow(appWindows, id);
    // A window asked for by number that is not there is never stood in for by another.
    if (id && !target) return refusedWith("unavailable", "window-not-found");

    std::vector<AXElement> containers;
    if (target) {
        for (const AXElement& sheet : ax::elementsOf(ax::copyAttr(*target, "AXSheets")))
            containers.push_back(sheet);
        containers.push_back(*target);
    }
    for (const AXElement& w : appWindows) {
        const std::string subrole = ax::axString(w, "AXSubrole").value_or("");
        if (subrole == "AXDialog" || subrole == "AXSystemDialog") containers.push_back(w);
    }
    std::vector<PromptCandidate> candidates;
    for (const AXElement& container : containers) {
        candidates = promptCandidates(container);
        if (!candidates.empty()) break;
    }
    const std::optional<size_t> chosen = choosePromptButton(candidates, word);
    if (!chosen) return refusedWith("unavailable", "no-prompt");
    if (platform::ax().performAction(candidates[*chosen].el, "AXPress") != AXError::Success)
        return refusedWith("unavailable", "press-failed");

    bool closed = false;
    if (target) {
        const WindowMark mark = markOf(*target, id, appWindows.size());
        for (int poll = 0; poll < PROMPT_POLLS && !closed; ++poll) {
            pause(POLL_PAUSE_MS);
            closed = mark.goneFrom(windowsNow(app), false);
        }
    }
    return BackendResult::success({{"ok", true}, {"pressed", true}, {"closed", closed}});
}

BackendResult MacAppControlBackend::audioVolume(std::optional<float> setTo) {
    if (!setTo) {
        const std::optional<float> volume = voice::readOutputVolume();
        // A device that reports no number has no readable volume.
        if (!volume || !std::isfinite(*volume)) return unavailable("audio-volume-unavailable");
        return BackendResult::success({{"volume", floatNumber(*volume)}});
    }
    if (!std::isfinite(*setTo)) return BackendResult::failure("invalid_params", "Invalid volume");
    // Adding 0 turns a negative zero into zero.
    const float clamped = std::clamp(*setTo, 0.0f, 1.0f) + 0.0f;
    if (!voice::writeOutputVolume(clamped)) return unavailable("audio-volume-unavailable");
    return BackendResult::success({{"volume", floatNumber(clamped)}});
}

BackendResult MacAppControlBackend::audioMute(std::optional<bool> mute) {
    if (!mute) {
        const std::optional<bool> muted = voice::readOutputMuted();
        if (!muted) return unavailable("audio-mute-unavailable");
        return BackendResult::success({{"muted", *muted}});
    }
    if (!voice::writeOutputMuted(*mute)) return unavailable("audio-mute-unavailable");
    return BackendResult::success({{"muted", voice::readOutputMuted().value_or(*mute)}});
}

}  // namespace trel::backends
