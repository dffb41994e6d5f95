#include "windows/quick_copy/quick_copy.h"

#include <cmath>
#include <deque>
#include <set>

#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/output.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/events.h"
#include "platform/posix/subprocess.h"
#include "platform/runloop.h"
#include "platform/services.h"
#include "windows/browsers/browser.h"
#include "windows/browsers/web_address.h"

namespace trel::windows {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXPoint;

constexpr const char* SENTENCE_A =
    "Open the ChatGPT response in Firefox and your Slack self-DM, then try again.";
constexpr const char* SENTENCE_B =
    "The app controls could not be fully inspected. Nothing was sent.";
constexpr const char* SENTENCE_C =
    "The response copy control or Slack account could not be verified.";
constexpr const char* SENTENCE_D =
    "Open your own Slack conversation with an empty message box first. I did not send anything.";
constexpr const char* SENTENCE_E =
    "The active conversation is not verified as your self-DM. Nothing was sent.";
constexpr const char* SENTENCE_F = "The active app changed. Nothing was sent.";
constexpr const char* SENTENCE_G = "Firefox could not be brought forward. Nothing was sent.";
constexpr const char* SENTENCE_H = "The active window changed. Nothing was sent.";
constexpr const char* SENTENCE_I =
    "The copy control is covered or its window changed. Nothing was sent.";
constexpr const char* SENTENCE_J =
    "The copy button did not produce verified clipboard text. Nothing was sent.";
constexpr const char* SENTENCE_K = "Slack could not be brought forward. Nothing was sent.";
constexpr const char* SENTENCE_L = "Focus changed. Nothing was sent.";
constexpr const char* SENTENCE_M = "The Slack destination changed. Nothing was sent.";
constexpr const char* SENTENCE_N = "The Slack composer is covered or changed. Nothing was sent.";
constexpr const char* SENTENCE_O = "The pasted message could not be verified. I left it unsent.";
constexpr const char* SENTENCE_P =
    "Send was pressed once, but delivery is not yet verified. I will not resend automatically.";
constexpr const char* SENTENCE_S = "Sent once to your Slack self-DM and verified the new message.";

constexpr double SLICE_S = 0.005;
constexpr double AFTER_RETURN_SLICE_S = 0.01;
constexpr double ACTIVATION_WAIT_S = 1.0;
constexpr double COPY_WAIT_S = 0.25;
constexpr double PASTE_WAIT_S = 1.0;
constexpr double READY_WAIT_S = 0.5;
constexpr double DELIVERY_WAIT_S = 0.5;
constexpr double AFTER_COMPOSER_CLICK_S = 0.015;
constexpr double CLICK_HOLD_S = 0.01;
constexpr uint16_t KEY_V = 9;
constexpr uint16_t KEY_RETURN = 36;
constexpr uint32_t FIELD_MOUSE_CLICK_STATE = 1;
constexpr const char* ACCOUNT_PREFIX = "User: ";
constexpr const char* DETAILS_PREFIX = "Conversation details for ";
constexpr const char* COMPOSER_PREFIX = "Message to ";

double now() {
    return platform::clock().now();
}

void runFor(double seconds) {
    const double until = now() + seconds;
    for (double t = now(); t < until; t = now()) (void)platform::RunLoop::main().runFor(until - t);
}

// Runs the run loop in slices until `done` holds or the time is up; whether it held.
template <class Condition>
bool waitUntil(double seconds, double slice, Condition done) {
    const double deadline = now() + seconds;
    for (;;) {
        if (done()) return true;
        if (now() >= deadline) return false;
        runFor(slice);
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string host(const char* fallback, const char* variable) {
    return platform::environmentValue(variable).value_or(fallback);
}

bool onHost(const std::optional<WebAddress>& address, const std::string& wanted) {
    return address && !address->host.empty() && !wanted.empty() && address->host == wanted;
}

std::optional<pid_t> frontPid() {
    auto front = platform::workspace().frontmostApplication();
    if (!front) return std::nullopt;
    return front->pid;
}

std::optional<platform::RunningApplication> firstRunning(const char* bundle) {
    for (auto& app : platform::workspace().runningApplications())
        if (app.bundleIdentifier == bundle) return app;
    return std::nullopt;
}

std::optional<AXElement> focusedWindow(pid_t pid) {
    return ax::elementOf(ax::copyAttr(AXElement::application(pid), "AXFocusedWindow"));
}

bool owned(pid_t pid, const AXElement& window) {
    return frontPid() == pid && focusedWindow(pid) == window;
}

void activity(const char* value) {
    cli::printJSONFlush({{"event", "work-activity"}, {"value", value}});
}

bool activate(const platform::RunningApplication& app, const AXElement& window) {
    activity("navigating");
    if (!app.bundleIdentifier) return false;
    auto status = platform::posix::runToExit(platform::workspace().launcherPath(),
                                             {"-b", *app.bundleIdentifier});
    if (!status || *status != 0) return false;
    (void)platform::ax().performAction(window, "AXRaise");
    return true;
}

// Breadth-first from the root; nothing when the bound of elements or time stopped it early.
std::optional<std::vector<AXElement>> rows(const AXElement& root) {
    const double start = now();
    std::deque<AXElement> queue{root};
    std::vector<AXElement> out;
    while (!queue.empty()) {
        if (static_cast<int64_t>(out.size()) >= QUICK_COPY_LISTING_MAX ||
            now() - start >= QUICK_COPY_LISTING_BUDGET_S)
            return std::nullopt;
        AXElement e = queue.front();
        queue.pop_front();
        out.push_back(e);
        for (const AXElement& c : ax::axChildren(e)) queue.push_back(c);
    }
    return out;
}

std::optional<AXPoint> point(const AXElement& e) {
    auto p = ax::axPoint(e, "AXPosition");
    auto s = ax::axSize(e, "AXSize");
    if (!p || !s || !(s->width > 1) || !(s->height > 1)) return std::nullopt;
    return AXPoint{p->x + s->width / 2, p->y + s->height / 2};
}

platform::Event mouseEvent(platform::EventType type, const AXPoint& at) {
    platform::Event e;
    e.type = type;
    e.source = platform::EventSourceState::HIDSystem;
    e.location = at;
    if (type != platform::EventType::MouseMoved) e.fields[FIELD_MOUSE_CLICK_STATE] = 1;
    return e;
}

void click(const AXPoint& at) {
    cli::printJSONFlush({{"event", "action-target"}, {"x", at.x}, {"y", at.y}});
    auto& events = platform::events();
    events.post(platform::EventTapLocation::HID, mouseEvent(platform::EventType::MouseMoved, at));
    events.post(platform::EventTapLocation::HID,
                mouseEvent(platform::EventType::LeftMouseDown, at));
    runFor(CLICK_HOLD_S);
    events.post(platform::EventTapLocation::HID, mouseEvent(platform::EventType::LeftMouseUp, at));
}

void key(uint16_t code, uint64_t flags) {
    for (auto type : {platform::EventType::KeyDown, platform::EventType::KeyUp}) {
        platform::Event e;
        e.type = type;
        e.keyCode = code;
        e.flags = flags;
        platform::events().post(platform::EventTapLocation::HID, e);
    }
}

bool targetReady(pid_t pid, const AXElement& window, const AXPoint& at) {
    const double deadline = now() + READY_WAIT_S;
    for (;;) {
        if (frontPid() != pid || focusedWindow(pid) != window) return false;
        auto hit = platform::ax().copyElementAtPosition(
            AXElement::systemWide(), static_cast<float>(at.x), static_cast<float>(at.y));
        ax::noteAXResult(hit.error);
        if (hit.ok() && hit.value.pid() == pid) return true;
        if (now() >= deadline) return false;
        runFor(SLICE_S);
    }
}

std::optional<WebAddress> addressOf(const platform::AXValue& value) {
    if (const platform::AXURL* u = value.url()) return parseWebAddress(u->absolute);
    if (auto s = ax::rawStringOf(value)) return parseWebAddress(*s);
    return std::nullopt;
}

std::string composerValue(const AXElement& composer) {
    return ax::trimmedWhitespace(ax::rawStringOf(ax::copyAttr(composer, "AXValue")).value_or(""));
}

struct Slack {
    AXElement selfRow, webArea, composer;
    std::string name, conversation, host;
};

bool selfIsCurrent(const Slack& s) {
    if (ax::axString(s.selfRow, "AXARIACurrent") != "true") return false;
    auto address = addressOf(ax::copyAttr(s.webArea, "AXURL"));
    return onHost(address, s.host) && lastPathComponent(*address) == s.conversation;
}

std::set<std::string> receiptIds(const std::vector<AXElement>& elements, const std::string& name,
                                 const std::string& copied, const std::string& conversation) {
    std::set<std::string> out;
    const std::string prefix =
        name + ": " +
        ax::firstCharacters(ax::trimmedWhitespace(copied), QUICK_COPY_MATCH_CHARACTERS);
    for (const AXElement& group : elements) {
        if (ax::axRole(group) != "AXGroup") continue;
        if (!startsWith(ax::axLabel(group), prefix)) continue;
        std::deque<AXElement> queue;
        for (const AXElement& c : ax::axChildren(group)) queue.push_back(c);
        for (int64_t scanned = 0; scanned < QUICK_COPY_RECEIPT_SCAN_MAX && !queue.empty();
             ++scanned) {
            AXElement e = queue.front();
            queue.pop_front();
            if (ax::axRole(e) == "AXLink") {
                platform::AXValue value = ax::copyAttr(e, "AXURL");
                if (value.isNone()) value = ax::copyAttr(e, "AXValue");
                std::string text;
                if (const platform::AXURL* u = value.url())
                    text = u->absolute;
                else
                    text = ax::rawStringOf(value).value_or("");
                auto address = parseWebAddress(text);
                if (address && address->path.find("/archives/") != std::string::npos &&
                    address->path.find(conversation) != std::string::npos &&
                    address->path.find("/p") != std::string::npos)
                    out.insert(text);
            }
            for (const AXElement& c : ax::axChildren(e)) queue.push_back(c);
        }
    }
    return out;
}

template <class Predicate>
std::optional<AXElement> firstOf(const std::vector<AXElement>& list, Predicate p) {
    for (const AXElement& e : list)
        if (p(e)) return e;
    return std::nullopt;
}

}  // namespace

json quickCopyToSelf() {
    const double start = now();
    json diagnostics = json::object();
    auto finish = [&](const char* sentence, bool ok = false, bool sent = false) {
        return json{{"ok", ok},
                    {"sent", sent},
                    {"message", sentence},
                    {"elapsedMs", static_cast<int64_t>(std::floor((now() - start) * 1000.0))},
                    {"diagnostics", diagnostics}};
    };
    // 1-4: both applications, their windows, the page's host.
    if (!platform::ax().isProcessTrusted()) return finish(SENTENCE_A);
    auto startFront = frontPid();
    if (!startFront) return finish(SENTENCE_A);
    auto firefox = firstRunning(QUICK_COPY_FIREFOX_BUNDLE);
    if (!firefox) return finish(SENTENCE_A);
    auto ffWindow = focusedWindow(firefox->pid);
    if (!ffWindow) return finish(SENTENCE_A);
    auto page = frontWindowBrowserURL(AXElement::application(firefox->pid), std::nullopt);
    if (!page ||
        !onHost(parseWebAddress(*page), host(QUICK_COPY_CHAT_HOST, QUICK_COPY_CHAT_HOST_ENV)))
        return finish(SENTENCE_A);
    auto slack = firstRunning(QUICK_COPY_SLACK_BUNDLE);
    if (!slack) return finish(SENTENCE_A);
    auto slackWindow = focusedWindow(slack->pid);
    if (!slackWindow) return finish(SENTENCE_A);

    // 5-9: the controls of both windows.
    auto ffRows = rows(*ffWindow);
    if (!ffRows) return finish(SENTENCE_B);
    auto slackRows = rows(*slackWindow);
    if (!slackRows) return finish(SENTENCE_B);
    std::optional<AXElement> copyButton;
    std::optional<AXPoint> copyPoint;
    for (const AXElement& e : *ffRows) {
        if (ax::axRole(e) != "AXButton" || ax::axLabel(e) != "Copy response") continue;
        if (auto p = point(e)) {
            copyButton = e;
            copyPoint = p;
        }
    }
    if (!copyButton) return finish(SENTENCE_C);
    auto framePos = ax::axPoint(*ffWindow, "AXPosition");
    auto frameSize = ax::axSize(*ffWindow, "AXSize");
    if (!framePos || !frameSize || copyPoint->x < framePos->x || copyPoint->y < framePos->y ||
        copyPoint->x > framePos->x + frameSize->width ||
        copyPoint->y > framePos->y + frameSize->height)
        return finish(SENTENCE_C);
    std::optional<std::string> account;
    for (const AXElement& e : *slackRows)
        if (std::string label = ax::axLabel(e); startsWith(label, ACCOUNT_PREFIX)) {
            account = label;
            break;
        }
    if (!account) return finish(SENTENCE_C);
    Slack s;
    s.name = account->substr(std::string_view(ACCOUNT_PREFIX).size());
    s.host = host(QUICK_COPY_SLACK_HOST, QUICK_COPY_SLACK_HOST_ENV);
    if (s.name.empty()) return finish(SENTENCE_D);
    auto selfRow = firstOf(*slackRows, [&](const AXElement& e) {
        if (ax::axRole(e) != "AXRow") return false;
        const std::string label = ax::axLabel(e);
        return label == s.name + " (you)" || startsWith(label, s.name + " (you, ");
    });
    if (!selfRow) return finish(SENTENCE_D);
    s.selfRow = *selfRow;
    if (ax::axString(s.selfRow, "AXARIACurrent") != "true") return finish(SENTENCE_D);
    auto conversation = ax::axString(s.selfRow, "AXDOMIdentifier");
    if (!conversation) return finish(SENTENCE_D);
    s.conversation = *conversation;
    auto webArea =
        firstOf(*slackRows, [](const AXElement& e) { return ax::axRole(e) == "AXWebArea"; });
    if (!webArea) return finish(SENTENCE_D);
    s.webArea = *webArea;
    const std::string composerLabel = COMPOSER_PREFIX + s.name;
    if (!firstOf(*slackRows,
                 [&](const AXElement& e) { return ax::axLabel(e) == DETAILS_PREFIX + s.name; }))
        return finish(SENTENCE_D);
    auto composer = firstOf(*slackRows, [&](const AXElement& e) {
        return ax::axRole(e) == "AXTextArea" && ax::axLabel(e) == composerLabel;
    });
    if (!composer) return finish(SENTENCE_D);
    s.composer = *composer;
    auto composerPoint = point(s.composer);
    if (!composerPoint || !composerValue(s.composer).empty()) return finish(SENTENCE_D);

    // 10-18: the copy.
    if (!selfIsCurrent(s)) return finish(SENTENCE_E);
    if (frontPid() != *startFront) return finish(SENTENCE_F);
    if (*startFront != firefox->pid) {
        if (!activate(*firefox, *ffWindow)) return finish(SENTENCE_G);
        (void)waitUntil(ACTIVATION_WAIT_S, SLICE_S, [&] { return owned(firefox->pid, *ffWindow); });
    }
    if (!owned(firefox->pid, *ffWindow)) return finish(SENTENCE_H);
    const int64_t changeBefore = platform::pasteboard().changeCount();
    if (!targetReady(firefox->pid, *ffWindow, *copyPoint)) return finish(SENTENCE_I);
    activity("reading");
    click(*copyPoint);
    (void)waitUntil(COPY_WAIT_S, SLICE_S,
                    [&] { return platform::pasteboard().changeCount() != changeBefore; });
    const bool changed = platform::pasteboard().changeCount() != changeBefore;
    const bool stillOwned = owned(firefox->pid, *ffWindow);
    diagnostics["clipboardChanged"] = changed;
    diagnostics["sourceStillOwned"] = stillOwned;
    auto copied = platform::pasteboard().string();
    const std::string copiedTrimmed = copied ? ax::trimmedWhitespace(*copied) : "";
    if (!changed || !copied || copiedTrimmed.empty() ||
        ax::characterCount(*copied) > QUICK_COPY_MAX_CHARACTERS || !stillOwned)
        return finish(SENTENCE_J);

    // 19-25: the paste, checked before every step.
    const std::set<std::string> before = receiptIds(*slackRows, s.name, *copied, s.conversation);
    if (!activate(*slack, *slackWindow)) return finish(SENTENCE_K);
    bool strayFront = false;
    (void)waitUntil(ACTIVATION_WAIT_S, SLICE_S, [&] {
        auto front = frontPid();
        if (!front || (*front != slack->pid && *front != firefox->pid)) {
            strayFront = true;
            return true;
        }
        return owned(slack->pid, *slackWindow);
    });
    if (strayFront) return finish(SENTENCE_L);
    auto destinationHolds = [&] {
        return owned(slack->pid, *slackWindow) && selfIsCurrent(s) &&
               ax::axLabel(s.composer) == composerLabel;
    };
    if (!destinationHolds() || !composerValue(s.composer).empty()) return finish(SENTENCE_M);
    if (!targetReady(slack->pid, *slackWindow, *composerPoint) || !selfIsCurrent(s))
        return finish(SENTENCE_N);
    click(*composerPoint);
    runFor(AFTER_COMPOSER_CLICK_S);
    if (!owned(slack->pid, *slackWindow)) return finish(SENTENCE_L);
    activity("typing");
    key(KEY_V, platform::EVENT_FLAG_MASK_COMMAND);
    (void)waitUntil(PASTE_WAIT_S, SLICE_S,
                    [&] { return composerValue(s.composer) == copiedTrimmed; });
    if (!destinationHolds() || composerValue(s.composer) != copiedTrimmed)
        return finish(SENTENCE_O);

    // 26-28: Return, once; then only looking.
    activity("prompting");
    key(KEY_RETURN, 0);
    bool delivered = false;
    (void)waitUntil(DELIVERY_WAIT_S, AFTER_RETURN_SLICE_S, [&] {
        if (frontPid() != slack->pid || focusedWindow(slack->pid) != *slackWindow) return true;
        if (!composerValue(s.composer).empty()) return false;
        auto listing = rows(*slackWindow);
        if (!listing) return false;
        for (const std::string& id : receiptIds(*listing, s.name, *copied, s.conversation))
            if (!before.count(id)) delivered = true;
        return delivered;
    });
    if (delivered) return finish(SENTENCE_S, true, true);
    return finish(SENTENCE_P, false, true);
}

void runQuickCopyToSelf() {
    cli::printJSON(quickCopyToSelf());
}

}  // namespace trel::windows
