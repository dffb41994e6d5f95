#include "backends/accessibility/dialog_operator.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <set>
#include <thread>
#include <utility>

#include "ax/call_budget.h"
#include "ax/messaging_timeout.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "backends/accessibility/text_markers.h"
#include "backends/request_budget.h"
#include "daemon/protocol/request.h"
#include "dump/priming/priming.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/events.h"
#include "platform/services.h"
#include "platform/workspace.h"

namespace trel::backends {
namespace {

using daemon::BackendResult;
using nlohmann::json;
using platform::AXElement;
using platform::AXError;
using platform::AXValue;

constexpr std::string_view SAVE_NAME_FIELD = "saveasnametextfield";
constexpr const char* PANEL_MARKS[] = {"open-panel", "save-panel", "nsopenpanel", "nssavepanel"};
constexpr const char* PANEL_TITLE_WORDS[] = {"open", "save", "export", "choose", "select"};
constexpr const char* CONFIRM_TITLES[] = {"open", "save", "choose", "select", "export"};
constexpr int PANEL_SCAN_VISITS = 120;
constexpr int PANEL_SCAN_DEPTH = 4;
constexpr int FIELD_SCAN_VISITS = 160;
constexpr int FIELD_SCAN_DEPTH = 5;
constexpr int GO_TO_SCAN_VISITS = 80;
constexpr int GO_TO_SCAN_DEPTH = 4;

const std::vector<std::string> OPERATIONS = {"open", "save", "select_folder", "cancel", "inspect"};

struct Queued {
    AXElement element;
    int depth = 0;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string lowerString(const AXElement& e, std::string_view attribute) {
    return ax::lowercased(ax::axString(e, attribute).value_or(""));
}

// Breadth-first over at most `visits` elements, queuing the children of those at `maxDepth` or
// less; the first for which `hit` holds.
template <class Hit>
std::optional<AXElement> breadthFirst(const AXElement& root, int visits, int maxDepth, Hit hit) {
    std::deque<Queued> queue{{root, 0}};
    int seen = 0;
    while (!queue.empty() && seen < visits && !ax::currentCallBudget().spent()) {
        const Queued item = queue.front();
        queue.pop_front();
        ++seen;
        if (hit(item.element)) return item.element;
        if (item.depth <= maxDepth)
            for (const AXElement& child : ax::axChildren(item.element))
                queue.push_back({child, item.depth + 1});
    }
    return std::nullopt;
}

// A field nobody types a file name or a folder into, nor reads back: a secure field, or one whose
// names mark it secret.
bool secretField(const AXElement& e) {
    return ax::axIsSecretField(e);
}

// The save-name field by its identifier; a secret field is never one, whatever it is called.
bool isSaveNameField(const AXElement& e) {
    return lowerString(e, "AXIdentifier") == SAVE_NAME_FIELD && !secretField(e);
}

std::optional<AXElement> findSaveAsField(const AXElement& panel) {
    std::optional<AXElement> fallback;
    auto named = breadthFirst(panel, FIELD_SCAN_VISITS, FIELD_SCAN_DEPTH, [&](const AXElement& e) {
        if (isSaveNameField(e)) return true;
        if (!fallback) {
            const std::string role = ax::axRole(e);
            if (role == "AXTextField" && !secretField(e) && !ax::currentCallBudget().spent()) {
                ax::BudgetedTimeout bounded(e);
                auto settable = platform::ax().isAttributeSettable(e, "AXValue");
                ax::noteAXResult(settable.error);
                if (settable.ok() && settable.value) fallback = e;
            }
        }
        return false;
    });
    return named ? named : fallback;
}

std::optional<AXElement> findButton(const AXElement& panel,
                                    const std::vector<std::string>& titles) {
    std::set<std::string> wanted;
    for (const auto& t : titles) wanted.insert(ax::lowercased(t));
    return breadthFirst(panel, FIELD_SCAN_VISITS, FIELD_SCAN_DEPTH, [&](const AXElement& e) {
        return ax::axRole(e) == "AXButton" && wanted.count(lowerString(e, "AXTitle")) != 0;
    });
}

bool press(const AXElement& e) {
    if (ax::currentCallBudget().spent()) return false;
    ax::BudgetedTimeout bounded(e);
    const AXError error = platform::ax().performAction(e, "AXPress");
    ax::noteAXResult(error);
    return error == AXError::Success;
}

bool setValue(const AXElement& e, std::string_view attribute, const AXValue& value) {
    if (ax::currentCallBudget().spent()) return false;
    ax::BudgetedTimeout bounded(e);
    const AXError error = platform::ax().setAttributeValue(e, attribute, value);
    ax::noteAXResult(error);
    return error == AXError::Success;
}

std::string trimmedString(const json& params, std::string_view key) {
    const json* v = daemon::member(params, key);
    return v && v->is_string() ? ax::trimmedWhitespace(v->get<std::string>()) : std::string();
}

// Any C0 control character, NUL, line breaks and tabs included.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string homeFolder() {
    if (auto home = platform::environmentValue("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "";
}

BackendResult aborted() {
    return BackendResult::failure("aborted", "dialog_file aborted");
}

// The time ran out before the checks could tell whether a panel is open.
BackendResult checkTimedOut(const std::string& op) {
    return BackendResult::failure("timeout", "dialog-check-timeout",
                                  {{"error", "check_timeout"}, {"op", op}, {"dismissed", false}});
}

}  // namespace

std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) return path;
    std::string home = homeFolder();
    if (home.empty()) return path;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + path.substr(1);
}

SavePathParts splitSavePath(const std::string& expandedPath) {
    std::string path = expandedPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    if (path == "/") return {"/", "/"};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

LiveAXDialogDriver::LiveAXDialogDriver(Pause pause) : pause_(std::move(pause)) {}

void LiveAXDialogDriver::pause(int64_t ms) const {
    // A pause never outlasts the call's budget.
    ms = std::min<int64_t>(
        ms, static_cast<int64_t>(std::ceil(ax::currentCallBudget().secondsLeft() * 1000.0)));
    if (ms <= 0) return;
    if (pause_) {
        pause_(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool LiveAXDialogDriver::isOpenOrSavePanel(const AXElement& element) {
    const std::string role = ax::axRole(element);
    const std::string subrole = ax::axString(element, "AXSubrole").value_or("");
    const std::string identifier = lowerString(element, "AXIdentifier");
    const std::string title = lowerString(element, "AXTitle");
    for (const char* mark : PANEL_MARKS)
        if (contains(identifier, mark)) return true;
    bool gate = role == "AXSheet" || subrole == "AXDialog" || subrole == "AXSystemDialog";
    for (const char* word : PANEL_TITLE_WORDS) gate = gate || contains(title, word);
    if (!gate) return false;
    bool cancelSeen = false, confirmSeen = false, browserSeen = false;
    return breadthFirst(element, PANEL_SCAN_VISITS, PANEL_SCAN_DEPTH,
                        [&](const AXElement& e) {
                            if (isSaveNameField(e)) return true;
                            const std::string r = ax::axRole(e);
                            if (r == "AXBrowser" || r == "AXOutline") browserSeen = true;
                            if (r == "AXButton") {
                                const std::string t = lowerString(e, "AXTitle");
                                if (t == "cancel") cancelSeen = true;
                                for (const char* c : CONFIRM_TITLES)
                                    if (t == c) confirmSeen = true;
                            }
                            return cancelSeen && (confirmSeen || browserSeen);
                        })
        .has_value();
}

std::optional<AXElement> LiveAXDialogDriver::findPanelElement(int32_t pid) {
    const AXElement app = AXElement::application(pid);
    ax::ScopedMessagingTimeout bounded(app, PANEL_APP_TIMEOUT_S);
    std::deque<AXElement> candidates;
    if (auto focused = ax::elementOf(ax::copyAttr(app, "AXFocusedWindow")))
        candidates.push_back(*focused);
    const ax::CallBudget& budget = ax::currentCallBudget();
    for (const AXElement& window : ax::elementsOf(ax::copyAttr(app, "AXWindows"))) {
        if (budget.spent()) return std::nullopt;
        if (std::find(candidates.begin(), candidates.end(), window) == candidates.end())
            candidates.push_back(window);
        for (const AXElement& sheet : ax::elementsOf(ax::copyAttr(window, "AXSheets")))
            candidates.push_front(sheet);
        for (const AXElement& child : ax::axChildren(window)) {
            const std::string role = ax::axRole(child);
            if (role == "AXSheet" || role == "AXDialog") candidates.push_front(child);
        }
    }
    for (const AXElement& candidate : candidates) {
        if (budget.spent()) return std::nullopt;
        if (isOpenOrSavePanel(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<DialogPanelInfo> LiveAXDialogDriver::detectPanel(int32_t pid) {
    auto panel = findPanelElement(pid);
    if (!panel) return std::nullopt;
    DialogPanelInfo info;
    info.identifier = ax::axString(*panel, "AXIdentifier").value_or("");
    info.title = ax::axString(*panel, "AXTitle").value_or("");
    info.role = ax::axRole(*panel);
    info.subrole = ax::axString(*panel, "AXSubrole").value_or("");
    info.hasSaveField = findSaveAsField(*panel).has_value();
    return info;
}

bool LiveAXDialogDriver::setSaveFilename(int32_t pid, const std::string& filename) {
    auto panel = findPanelElement(pid);
    if (!panel) return false;
    auto field = findSaveAsField(*panel);
    if (!field) return false;
    (void)setValue(*field, "AXFocused", AXValue::boolean(true));
    return setValue(*field, "AXValue", AXValue(filename));
}

std::optional<std::string> LiveAXDialogDriver::readSaveFilename(int32_t pid) {
    auto panel = findPanelElement(pid);
    if (!panel) return std::nullopt;
    auto field = findSaveAsField(*panel);
    if (!field) return std::nullopt;
    return ax::axString(*field, "AXValue");
}

bool LiveAXDialogDriver::navigateGoToFolder(int32_t pid, const std::string& targetPath) {
    auto panel = findPanelElement(pid);
    if (!panel) return false;
    if (platform::workspace().application(pid))
        (void)platform::workspace().activate(pid, platform::ACTIVATE_IGNORING_OTHER_APPS);
    pause(50);
    const ax::CallBudget& budget = ax::currentCallBudget();
    if (budget.spent() || !postKey(pid, KEY_G, COMMAND_SHIFT_FLAGS)) return false;
    const double deadline = platform::clock().now() + GO_TO_FIELD_WAIT_S;
    while (platform::clock().now() < deadline && !budget.spent()) {
        std::vector<AXElement> containers = ax::elementsOf(ax::copyAttr(*panel, "AXSheets"));
        for (const AXElement& child : ax::axChildren(*panel)) {
            const std::string role = ax::axRole(child);
            if (role == "AXSheet" || role == "AXPopover" || role == "AXDialog")
                containers.push_back(child);
        }
        for (const AXElement& container : containers) {
            auto field = breadthFirst(
                container, GO_TO_SCAN_VISITS, GO_TO_SCAN_DEPTH, [](const AXElement& e) {
                    const std::string role = ax::axRole(e);
                    return (role == "AXTextField" || role == "AXComboBox") && !secretField(e);
                });
            if (!field) continue;
            (void)setValue(*field, "AXFocused", AXValue::boolean(true));
            if (!setValue(*field, "AXValue", AXValue(targetPath))) return false;
            pause(40);
            if (!postKey(pid, KEY_RETURN, 0)) return false;
            pause(120);
            return true;
        }
        pause(30);
    }
    return false;
}

bool LiveAXDialogDriver::pressConfirmButton(int32_t pid, const std::string& op) {
    auto panel = findPanelElement(pid);
    if (!panel) return false;
    const std::vector<std::string> titles =
        op == "save"            ? std::vector<std::string>{"Save", "Export", "OK"}
        : op == "select_folder" ? std::vector<std::string>{"Choose", "Select", "Open", "OK"}
                                : std::vector<std::string>{"Open", "Choose", "Select", "OK"};
    if (auto button = findButton(*panel, titles); button && press(*button)) return true;
    if (auto fallback = ax::elementOf(ax::copyAttr(*panel, "AXDefaultButton")))
        return press(*fallback);
    return false;
}

bool LiveAXDialogDriver::pressCancelButton(int32_t pid) {
    auto panel = findPanelElement(pid);
    if (!panel) return false;
    auto button = findButton(*panel, {"Cancel"});
    if (!button || !press(*button)) (void)postKey(pid, KEY_ESCAPE, 0);
    return true;
}

bool LiveAXDialogDriver::postKey(int32_t pid, uint16_t keyCode, uint64_t flags) const {
    // A key posted at the system level goes to whichever application has the keyboard.
    const auto front = dump::liveFrontmostApplication();
    if (!front || front->pid != pid) return false;
    platform::Events* events = platform::services().events;
    if (events == nullptr) return false;
    auto source = events->createEventSource(platform::EventSourceState::HIDSystem);
    if (!source) return false;
    auto down = source->keyboardEvent(keyCode, true);
    auto up = source->keyboardEvent(keyCode, false);
    if (!down || !up) return false;
    down->flags = flags;
    up->flags = flags;
    events->post(platform::EventTapLocation::HID, *down);
    pause(12);
    events->post(platform::EventTapLocation::HID, *up);
    return true;
}

DialogOperatorEngine::DialogOperatorEngine(std::shared_ptr<DialogDriver> driver, Sleep sleepUs)
    : driver_(std::move(driver)), sleepUs_(std::move(sleepUs)) {}

bool DialogOperatorEngine::waitForDismissal(int32_t pid, double deadline,
                                            const daemon::CancelToken& cancel) const {
    const ax::CallBudget& budget = ax::currentCallBudget();
    while (platform::clock().now() < deadline) {
        if (cancel && cancel->isCancelled()) return false;
        // A look the budget cut short has seen nothing: that is no dismissal.
        if (!driver_->detectPanel(pid)) return !budget.spent();
        if (sleepUs_)
            sleepUs_(DISMISSAL_POLL_US);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(DISMISSAL_POLL_US));
    }
    return false;
}

BackendResult DialogOperatorEngine::execute(const daemon::Dict& opParams,
                                            const daemon::CancelToken& cancel) const {
    if (cancel && cancel->isCancelled()) return aborted();
    const std::string op = ax::lowercased(trimmedString(opParams, "op"));
    if (std::find(OPERATIONS.begin(), OPERATIONS.end(), op) == OPERATIONS.end())
        return BackendResult::failure("invalid_params", "Unsupported dialog_file op: " + op);
    const RequestedPid requested = requestedPid(opParams);
    if (requested.invalid) return BackendResult::failure("invalid_params", "invalid-pid");
    int32_t pid = 0;
    if (requested.pid) {
        pid = *requested.pid;
    } else {
        auto front = dump::liveFrontmostApplication();
        if (!front) return BackendResult::failure("unavailable", "no-frontmost");
        pid = front->pid;
    }
    // The time-out bounds the whole operation, the panel checks as well as the wait for the
    // panel to go; the request's own deadline, when sooner, too.
    const int64_t timeoutMs = std::clamp(
        daemon::intVal(daemon::member(opParams, "timeoutMs")).value_or(DIALOG_DEFAULT_TIMEOUT_MS),
        DIALOG_MIN_TIMEOUT_MS, DIALOG_MAX_TIMEOUT_MS);
    const double deadline = platform::clock().now() + static_cast<double>(timeoutMs) / 1000.0;
    ax::ScopedCallBudget bounded(requestBudget(cancel, deadline));
    const ax::CallBudget& budget = ax::currentCallBudget();
    const std::string trimmedPath = trimmedString(opParams, "path");
    const std::string path = expandTilde(trimmedPath);
    const bool usesPath = op != "cancel" && op != "inspect";
    auto stillOpen = [&] {
        json extra = {{"error", "dismiss_timeout"}, {"op", op}};
        if (usesPath && !trimmedPath.empty()) extra["path"] = path;
        extra["dismissed"] = false;
        return BackendResult::failure("timeout", "dialog-still-open", std::move(extra));
    };
    // What a step could not do once the budget was spent is no verdict on the panel: the answer
    // is the time-out, or the cancel.
    auto outOfBudget = [&](bool panelSeen) -> std::optional<BackendResult> {
        if (cancel && cancel->isCancelled()) return aborted();
        if (!budget.expired()) return std::nullopt;
        return panelSeen ? stillOpen() : checkTimedOut(op);
    };

    auto panel = driver_->detectPanel(pid);
    if (auto spent = outOfBudget(panel.has_value())) return *spent;
    if (!panel)
        return BackendResult::failure("unavailable", "no-active-dialog",
                                      {{"error", "no_dialog"}, {"op", op}, {"dismissed", false}});
    if (op == "inspect") {
        return BackendResult::success({{"op", op},
                                       {"pid", pid},
                                       {"present", true},
                                       {"identifier", panel->identifier},
                                       {"title", panel->title},
                                       {"role", panel->role},
                                       {"subrole", panel->subrole},
                                       {"hasSaveField", panel->hasSaveField}});
    }

    if (op == "cancel") {
        if (!driver_->pressCancelButton(pid)) {
            if (auto spent = outOfBudget(true)) return *spent;
            return BackendResult::failure("unavailable", "cancel-failed",
                                          {{"op", op}, {"dismissed", false}});
        }
        if (!waitForDismissal(pid, deadline, cancel)) return stillOpen();
        return BackendResult::success(
            {{"op", op}, {"pid", pid}, {"dismissed", true}, {"method", "macos_dialog_operator"}});
    }

    if (trimmedPath.empty())
        return BackendResult::failure("invalid_params", "Missing path for dialog_file " + op,
                                      {{"op", op}, {"dismissed", false}});
    // What is typed into the panel must be a path the platform can name, and nothing a field
    // could take as a keystroke (blanks and line ends around it were trimmed off).
    if (hasControlCharacter(path) || path.size() >= PLATFORM_PATH_MAX)
        return BackendResult::failure("invalid_params", "Invalid path for dialog_file " + op,
                                      {{"op", op}, {"dismissed", false}});
    auto failed = [&](const char* message) {
        if (auto spent = outOfBudget(true)) return *spent;
        return BackendResult::failure("unavailable", message,
                                      {{"op", op}, {"path", path}, {"dismissed", false}});
    };
    if (op == "save") {
        SavePathParts parts = splitSavePath(path);
        const std::string filename = trimmedString(opParams, "filename");
        const std::string name = filename.empty() ? parts.name : filename;
        if (name.empty())
            return BackendResult::failure("invalid_params", "Missing filename for save",
                                          {{"op", op}, {"dismissed", false}});
        // The file saved is the folder's path joined with the name.
        const size_t savedBytes =
            parts.folder.empty()
                ? name.size()
                : parts.folder.size() + (parts.folder == "/" ? 0 : 1) + name.size();
        if (hasControlCharacter(name) || savedBytes >= PLATFORM_PATH_MAX)
            return BackendResult::failure("invalid_params", "Invalid filename for save",
                                          {{"op", op}, {"dismissed", false}});
        if (!parts.folder.empty() && parts.folder != "." &&
            !driver_->navigateGoToFolder(pid, parts.folder))
            return failed("navigate-folder-failed");
        if (!driver_->setSaveFilename(pid, name)) return failed("set-filename-failed");
        // A panel may rewrite the name as it takes the folder: set it once more.
        if (auto typed = driver_->readSaveFilename(pid); typed && !typed->empty() && *typed != name)
            (void)driver_->setSaveFilename(pid, name);
    } else if (!driver_->navigateGoToFolder(pid, path)) {
        return failed("navigate-path-failed");
    }
    if (cancel && cancel->isCancelled()) return aborted();
    // Out of time, the panel is left as it stands rather than confirmed late.
    if (budget.expired()) return stillOpen();
    if (!driver_->pressConfirmButton(pid, op)) return failed("confirm-button-failed");
    if (!waitForDismissal(pid, deadline, cancel)) return stillOpen();
    return BackendResult::success({{"op", op},
                                   {"pid", pid},
                                   {"path", path},
                                   {"dismissed", true},
                                   {"method", "macos_dialog_operator"}});
}

}  // namespace trel::backends
