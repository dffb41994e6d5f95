#include "act/mutate/mutate.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

#include "act/focus/focus_recovery.h"
#include "act/focus/synthetic_focus.h"
#include "act/inspect/inspect.h"
#include "act/keyboard/key_combo.h"
#include "act/keyboard/key_tables.h"
#include "act/keyboard/keyboard_layout.h"
#include "act/menus/menu_shortcut.h"
#include "act/menus/menu_tables.h"
#include "act/mutate/mutation_precondition.h"
#include "act/mutate/mutation_state.h"
#include "act/mutate/proofs.h"
#include "act/mutate/request.h"
#include "act/mutate/settle.h"
#include "ax/messaging_timeout.h"
#include "ax/private_symbols.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using nlohmann::json;
using platform::AXElement;
using platform::AXError;

constexpr size_t MUTATION_TEXT_MAX_BYTES = 64000;
constexpr double USER_KEY_RECENT_S = 1.0;
constexpr double TYPING_GAP_QUIET_S = 0.4;
constexpr double TYPING_GAP_BUDGET_S = 1.2;
constexpr double REPEAT_PROOFS_MS = 1.0;
constexpr double KEY_WINDOW_WAIT_S = 0.25;
constexpr double CLICK_SETTLE_CAP_S = 0.25;
constexpr double SEMANTIC_SETTLE_CAP_S = 0.06;
constexpr double FOREGROUND_RESTORE_S = 0.08;
constexpr int32_t AX_CANNOT_COMPLETE = -25204;
constexpr uint32_t FIELD_CLICK_STATE = 1;
constexpr uint32_t FIELD_WINDOW_UNDER_POINTER = 91;
constexpr uint32_t FIELD_WINDOW_THAT_CAN_HANDLE = 92;

icu::UnicodeString u16(const std::string& s) {
    return icu::UnicodeString::fromUTF8(s);
}

bool sameEntry(const json& a, const json& b, const char* key) {
    bool inA = a.contains(key), inB = b.contains(key);
    if (inA != inB) return false;
    return !inA || a[key] == b[key];
}

// One mutation in progress: what must be undone on every path out.
class Mutation {
  public:
    explicit Mutation(const json& request) : request_(request) {}
    ~Mutation() {
        if (timeoutSet_) ax::setMessagingTimeout(element_, 0);
    }

    json run();

  private:
    json identity();
    std::optional<json> proofs(bool repeated);
    json act();
    void dropRows() { act::mutationRefs.erase(windowId_); }
    void resetTimeout() {
        if (!timeoutSet_) return;
        ax::setMessagingTimeout(element_, 0);
        timeoutSet_ = false;
    }
    std::optional<json> keysAct();
    void clickAct();
    // Puts back what the "keys" action changed before it answers a refusal.
    json keysRefusal(std::string_view reason, bool putBackKey);
    void postKey(const platform::Event& down);
    std::string delivery_;
    std::string verify(const std::string& valueAfter);

    const json& request_;
    int32_t pid_ = 0;
    uint32_t windowId_ = 0;
    std::string action_;
    int64_t target_ = 0;
    AXElement element_;
    std::string role_;
    bool web_ = false, secure_ = false;
    std::string text_;
    std::vector<std::string> combos_;
    std::shared_ptr<std::vector<int32_t>> activations_ = std::make_shared<std::vector<int32_t>>();
    std::shared_ptr<platform::ObserverToken> activationToken_;
    json focusBefore_;
    std::string valueBefore_;
    std::optional<platform::AXRange> rangeBefore_;
    std::optional<bool> focusedBefore_;
    std::optional<platform::AXValue> rawBefore_;
    double dispatchMark_ = 0;
    json extras_ = json::object();
    struct Route {
        AXElement item;
        std::vector<std::string> path;
        std::optional<std::string> keys;
    };
    std::map<std::string, Route> routes_;
    bool syntheticFocus_ = false;
    bool timeoutSet_ = false;
    bool madeKey_ = false;
    uint32_t previousKey_ = 0;
    int32_t status_ = 0;
};

json Mutation::identity() {
    if (!platform::ax().isProcessTrusted()) return refusal("accessibility-denied");
    if (ax::axGetWindowFn == nullptr) return refusal("window-unresolved");
    auto pid = requestWholeNumber(request_, "pid", 1, INT32_MAX);
    auto windowId = requestWholeNumber(request_, "windowId", 1, UINT32_MAX);
    auto action = request_.is_object() ? request_.find("action") : request_.end();
    if (!pid || !windowId || !request_.is_object() || action == request_.end() ||
        !action->is_string())
        return refusal("invalid-request");
    pid_ = static_cast<int32_t>(*pid);
    windowId_ = static_cast<uint32_t>(*windowId);
    action_ = action->get<std::string>();
    auto refs = act::mutationRefs.find(windowId_);
    if (refs == act::mutationRefs.end() || !refs->second || refs->second->pid != pid_)
        return refusal("stale-sequence");
    auto sequence = requestWholeNumber(request_, "sequence", INT64_MIN, INT64_MAX);
    if (!sequence || *sequence != refs->second->sequence) return refusal("stale-sequence");
    const MutationRefs& rows = *refs->second;
    auto target = requestWholeNumber(request_, "target", 0, INT64_MAX);
    if (!target || *target >= static_cast<int64_t>(rows.elements.size()))
        return refusal("stale-element");
    target_ = *target;
    element_ = rows.elements[static_cast<size_t>(target_)];
    std::string signature = rows.signatures.size() > static_cast<size_t>(target_)
                                ? rows.signatures[static_cast<size_t>(target_)]
                                : std::string();
    bool rowWeb =
        rows.web.size() > static_cast<size_t>(target_) && rows.web[static_cast<size_t>(target_)];
    bool rowSecure = rows.secure.size() > static_cast<size_t>(target_) &&
                     rows.secure[static_cast<size_t>(target_)];
    if (!element_.valid() || element_.pid() != pid_ || mutationSignature(element_) != signature) {
        dropRows();
        return refusal("stale-element");
    }
    if (auto refused = proofs(false)) return *refused;
    role_ = ax::axRole(element_);
    web_ = rowWeb;
    secure_ = rowSecure || ax::axIsSecureField(role_, ax::axString(element_, "AXSubrole"));
    if (auto it = request_.find("text"); it != request_.end() && it->is_string())
        text_ = it->get<std::string>();
    if (text_.size() > MUTATION_TEXT_MAX_BYTES) return refusal("text-too-long");
    combos_ = requestCombos(request_);
    if (auto refused =
            mutationPrecondition(action_, element_, pid_, windowId_, role_, text_, request_))
        return *refused;
    return nullptr;
}

// The window and ancestry proofs; after the typing wait every failure is "stale-element".
std::optional<json> Mutation::proofs(bool repeated) {
    WindowProof proof = provenWindow(pid_, windowId_);
    if (!proof.window) {
        dropRows();
        return refusal(repeated ? "stale-element" : proof.refusal.value_or("window-unresolved"));
    }
    if (!ancestryProven(element_, *proof.window)) {
        dropRows();
        return refusal(repeated ? "stale-element" : "ancestry-unproven");
    }
    return std::nullopt;
}

bool userTypingInTarget(int32_t pid) {
    auto front = platform::workspace().frontmostApplication();
    return front && front->pid == pid && secondsSinceUserKey() < USER_KEY_RECENT_S;
}

json Mutation::run() {
    if (json refused = identity(); !refused.is_null()) return refused;

    if (userTypingInTarget(pid_)) {
        dropRows();
        return refusal("user-intervened");
    }
    double mark = platform::clock().now();
    if (!waitForUserTypingGap(TYPING_GAP_QUIET_S, TYPING_GAP_BUDGET_S))
        return refusal("user-active");
    double typingWaitMs = cli::msSince(mark);
    if (typingWaitMs >= REPEAT_PROOFS_MS) {
        if (userTypingInTarget(pid_)) {
            dropRows();
            return refusal("user-intervened");
        }
        auto refs = act::mutationRefs.find(windowId_);
        std::string signature;
        if (refs != act::mutationRefs.end() && refs->second &&
            refs->second->signatures.size() > static_cast<size_t>(target_))
            signature = refs->second->signatures[static_cast<size_t>(target_)];
        if (element_.pid() != pid_ || mutationSignature(element_) != signature) {
            dropRows();
            return refusal("stale-element");
        }
        if (auto refused = proofs(true)) return *refused;
        if (auto refused =
                mutationPrecondition(action_, element_, pid_, windowId_, role_, text_, request_)) {
            dropRows();
            return *refused;
        }
    }

    // The last point at which nothing has been changed: a server asked to end acts no more.
    if (act::stopRequested.load()) return refusal("stopping");

    // Capture before acting.
    std::weak_ptr<std::vector<int32_t>> list = activations_;
    activationToken_ = platform::workspace().observeDidActivateApplication([list](pid_t pid) {
        if (auto l = list.lock()) l->push_back(static_cast<int32_t>(pid));
    });
    focusBefore_ = focusState();
    valueBefore_ = ax::rawStringOf(ax::copyAttr(element_, "AXValue")).value_or("");
    rangeBefore_ = selectionRange(element_);
    if (action_ == "click") focusedBefore_ = ax::axBool(element_, "AXFocused");
    if (action_ == "press" || action_ == "click") {
        platform::AXValue raw = ax::copyAttr(element_, "AXValue");
        if (!raw.isNone()) rawBefore_ = raw;
    }
    dispatchMark_ = platform::clock().now();
    dropRows();
    extras_["typingWaitMs"] = typingWaitMs;

    if (action_ == "keys" && menuRouteApplies(pid_)) {
        json expected = request_.contains("menuPaths") && request_["menuPaths"].is_object()
                            ? request_["menuPaths"]
                            : json::object();
        for (const std::string& combo : combos_) {
            auto parts = menuComboParts(combo);
            if (!parts || !parts->command) continue;
            auto found = cachedMenuShortcutItem(pid_, combo);
            if (found) {
                auto want = expected.find(combo);
                bool same = want != expected.end() && want->is_array() &&
                            want->size() == found->path.size();
                for (size_t i = 0; same && i < found->path.size(); ++i)
                    same =
                        (*want)[i].is_string() && (*want)[i].get<std::string>() == found->path[i];
                if (!same) {
                    json r = refusal("stale-element");
                    r["menuPath"] = found->path;
                    return r;
                }
                routes_[combo] = Route{found->element, found->path, found->keys};
            } else if (act::menuWalkTimedOut) {
                json r = refusal("timeout");
                r["menuWalk"] = "deadline";
                return r;
            }
        }
    }
    return act();
}

void Mutation::postKey(const platform::Event& down) {
    platform::Event up = down;
    up.type = platform::EventType::KeyUp;
    platform::events().postToPid(pid_, down);
    platform::events().postToPid(pid_, up);
}

json Mutation::keysRefusal(std::string_view reason, bool putBackKey) {
    if (putBackKey && previousKey_ != 0 && previousKey_ != windowId_)
        postMakeKey(pid_, previousKey_);
    resetTimeout();
    if (syntheticFocus_) postSyntheticFocus(pid_, windowId_, false);
    clearFocusRecovery();
    return refusal(reason);
}

// Steps of the "keys" act; a refusal when the window cannot be proven key or turns secure.
std::optional<json> Mutation::keysAct() {
    std::optional<uint32_t> previous = focusedWindowNumber(pid_);
    if (keysNeedMakeKey(previous, windowId_)) {
        bool made = postMakeKey(pid_, windowId_) &&
                    waitForFocusedWindow(pid_, windowId_, KEY_WINDOW_WAIT_S);
        previousKey_ = previous.value_or(0);
        if (!made) return keysRefusal("key-window-unproven", true);
        madeKey_ = true;
        noteFocusRecovery(pid_, windowId_, previous);
    }
    if (focusedWindowNumber(pid_) != windowId_) return keysRefusal("key-window-unproven", true);
    extras_["keyWindowProven"] = true;
    auto focused = ax::elementOf(ax::copyAttr(AXElement::application(pid_), "AXFocusedUIElement"));
    if (focused && ax::axIsSecureField(ax::axRole(*focused), ax::axString(*focused, "AXSubrole")))
        return keysRefusal("secure-field", madeKey_);

    // Whole characters: a pair of surrogates travels in one event.
    icu::UnicodeString units = u16(text_);
    for (int32_t i = 0; i < units.length();) {
        int32_t next = units.moveIndex32(i, 1);
        platform::Event down;
        down.type = platform::EventType::KeyDown;
        down.source = platform::EventSourceState::Private;
        down.keyCode = 0;
        down.unicode.assign(units.getBuffer() + i, units.getBuffer() + next);
        postKey(down);
        i = next;
    }

    if (!text_.empty() && !combos_.empty() &&
        cli::contains(act::MUTATION_TEXT_ROLES, std::string_view(role_)) && rangeBefore_) {
        std::string expected = mutationExpectedText(valueBefore_, rangeBefore_, text_);
        AXElement element = element_;
        SettleResult confirmed = settleAfterMutation(
            keysSettleCap(ax::utf16Length(text_)),
            [element, expected] {
                return ax::rawStringOf(ax::copyAttr(element, "AXValue")).value_or("") == expected;
            },
            0.0, act::MUTATION_SETTLE_POLL, std::nullopt);
        if (confirmed.by != "postcondition") {
            extras_["combosWithheld"] = static_cast<int64_t>(combos_.size());
            delivery_ = "posted-unverified";
            return std::nullopt;
        }
    }

    json routed = json::array();
    bool unmatchedCommand = false;
    bool routeApplies = menuRouteApplies(pid_);
    act::KeyboardLayoutMaps maps;
    bool mapsRead = false;
    for (const std::string& combo : combos_) {
        if (auto route = routes_.find(combo); route != routes_.end()) {
            int32_t code =
                platform::code(platform::ax().performAction(route->second.item, "AXPress"));
            routed.push_back({{"combo", combo}, {"path", route->second.path}, {"axStatus", code}});
            if (code != 0 && code != AX_CANNOT_COMPLETE) status_ = code;
            continue;
        }
        if (!mapsRead) {
            maps = currentKeyboardLayoutMaps();
            mapsRead = true;
        }
        auto parsed = parseKeyCombo(combo, maps.plain, maps.command);
        if (!parsed) continue;
        if ((parsed->second & EVENT_FLAG_COMMAND) != 0 && routeApplies) unmatchedCommand = true;
        platform::Event down;
        down.type = platform::EventType::KeyDown;
        down.source = platform::EventSourceState::Private;
        down.keyCode = parsed->first;
        down.flags = parsed->second;
        postKey(down);
    }
    if (!routed.empty()) extras_["menuRouted"] = routed;
    if (unmatchedCommand) {
        extras_["menuMatched"] = false;
        delivery_ = "posted-unverified";
    } else if (!routed.empty() && text_.empty() && routed.size() == combos_.size()) {
        delivery_ = "performed";
    } else {
        delivery_ = "posted";
    }
    return std::nullopt;
}

void Mutation::clickAct() {
    auto position = ax::axPoint(element_, "AXPosition");
    auto size = ax::axSize(element_, "AXSize");
    if (!position || !size) {
        // No frame to click any more: nothing is posted to a point of our own invention.
        delivery_ = "failed";
        return;
    }
    platform::AXPoint centre{position->x + size->width / 2, position->y + size->height / 2};
    auto post = [&](platform::EventType type, platform::AXPoint at, bool windowFields) {
        if (ax::slEventPostToPidFn == nullptr) return;
        platform::Event e;
        e.type = type;
        e.source = platform::EventSourceState::Private;
        e.location = at;
        e.fields[FIELD_CLICK_STATE] = 1;
        if (windowFields) {
            e.fields[FIELD_WINDOW_UNDER_POINTER] = windowId_;
            e.fields[FIELD_WINDOW_THAT_CAN_HANDLE] = windowId_;
        }
        ax::slEventPostToPidFn(pid_, e);
    };
    if (mutationAppIsChromium(pid_)) {
        // A first click off every window wakes the renderer's input handling.
        post(platform::EventType::LeftMouseDown, {-1, -1}, false);
        post(platform::EventType::LeftMouseUp, {-1, -1}, false);
        extras_["decoy"] = true;
    }
    post(platform::EventType::LeftMouseDown, centre, true);
    post(platform::EventType::LeftMouseUp, centre, true);
    delivery_ = "posted-unverified";
    extras_["point"] = json::array({centre.x, centre.y});
}

std::string Mutation::verify(const std::string& valueAfter) {
    if (status_ != 0) return "failed";
    if (web_) return "unverified-web";
    bool insert = action_ == "insert-text";
    std::string expected = insert ? mutationExpectedText(valueBefore_, rangeBefore_, text_) : text_;
    if (valueAfter == expected) return "exact";
    if (valueAfter == valueBefore_)
        return valueBefore_.find(text_) != std::string::npos ? "contained-preexisting"
                                                             : "unchanged";
    icu::UnicodeString before = u16(valueBefore_), after = u16(valueAfter), text = u16(text_);
    int64_t start = 0, tail = 0;
    if (insert && rangeBefore_) {
        // A selection that does not lie inside the old value says nothing about the new one.
        if (rangeBefore_->location < 0 || rangeBefore_->length < 0 ||
            rangeBefore_->location + rangeBefore_->length > before.length())
            return "mismatch";
        start = rangeBefore_->location;
        tail = before.length() - start - rangeBefore_->length;
    }
    int64_t arrived = after.length() - start - tail;
    if (arrived < 1 || arrived >= text.length() || start + tail > after.length()) return "mismatch";
    auto s = static_cast<int32_t>(start), t = static_cast<int32_t>(tail),
         a = static_cast<int32_t>(arrived);
    bool headSame = after.tempSubString(0, s) == before.tempSubString(0, s);
    bool tailSame =
        after.tempSubString(after.length() - t, t) == before.tempSubString(before.length() - t, t);
    bool arrivedSame = after.tempSubString(s, a) == text.tempSubString(0, a);
    if (!headSame || !tailSame || !arrivedSame) return "mismatch";
    extras_["delivered"] = arrived;
    return "partial";
}

json Mutation::act() {
    bool focusAction = action_ == "keys" || action_ == "click";
    syntheticFocus_ = focusAction && postSyntheticFocus(pid_, windowId_, true);
    extras_["syntheticFocus"] = syntheticFocus_;
    if (syntheticFocus_) noteFocusRecovery(pid_, windowId_, std::nullopt);
    ax::setMessagingTimeout(element_, act::MUTATION_DISPATCH_TIMEOUT_S);
    timeoutSet_ = true;

    if (action_ == "press") {
        status_ = platform::code(platform::ax().performAction(element_, "AXPress"));
        delivery_ = "performed";
    } else if (action_ == "insert-text") {
        status_ = platform::code(
            platform::ax().setAttributeValue(element_, "AXSelectedText", platform::AXValue(text_)));
        delivery_ = "performed";
    } else if (action_ == "set-value") {
        status_ = platform::code(
            platform::ax().setAttributeValue(element_, "AXValue", platform::AXValue(text_)));
        delivery_ = "performed";
    } else if (action_ == "keys") {
        if (auto refused = keysAct()) return *refused;
    } else if (action_ == "click") {
        clickAct();
    }

    resetTimeout();
    double dispatchMs = cli::msSince(dispatchMark_);
    MutationDelivery judged = mutationDelivery(action_, status_);
    if (action_ == "press" && judged.word) delivery_ = *judged.word;
    if (status_ != 0) extras_["retryable"] = judged.retryable;

    auto ready =
        mutationPostcondition(action_, static_cast<AXError>(status_), element_, role_, text_,
                              combos_, valueBefore_, rawBefore_, rangeBefore_, focusedBefore_);
    AXElement app = AXElement::application(pid_);
    std::optional<QuietProbe> quiet;
    if (auto window = mutationQuietWindow(action_, status_ == 0, static_cast<bool>(ready), web_)) {
        AXElement element = element_;
        std::weak_ptr<std::vector<int32_t>> list = activations_;
        quiet = QuietProbe{*window, [element, app, list] {
                               auto l = list.lock();
                               return mutationFingerprint(element, app,
                                                          l ? static_cast<int64_t>(l->size()) : 0);
                           }};
    }
    double cap = action_ == "keys"    ? keysSettleCap(ax::utf16Length(text_))
                 : action_ == "click" ? CLICK_SETTLE_CAP_S
                                      : SEMANTIC_SETTLE_CAP_S;
    double grace = focusAction ? act::MUTATION_SETTLE_GRACE : act::MUTATION_SETTLE_GRACE_SEMANTIC;
    SettleResult settled = settleAfterMutation(cap, ready, grace, act::MUTATION_SETTLE_POLL, quiet);
    extras_["settleMs"] = settled.ms;
    extras_["settledBy"] = settled.by;
    if (action_ == "keys" && !text_.empty() && settled.by != "postcondition" &&
        delivery_ == "posted")
        delivery_ = "posted-unverified";

    auto appFocused = focusedWindowNumber(pid_);
    extras_["appFocusedWindow"] = appFocused ? json(*appFocused) : json(nullptr);
    // The restore steps, in this order, with the recovery record dropped only after the last: a
    // process that dies before then leaves the record for the next start to act on.
    if (syntheticFocus_) postSyntheticFocus(pid_, windowId_, false);
    if (action_ == "keys" && madeKey_) {
        if (text_.empty() || settled.by == "postcondition" || act::stopRequested.load()) {
            extras_["keyWindowRestored"] = previousKey_ != 0 && postMakeKey(pid_, previousKey_);
        } else {
            extras_["keyWindowRestored"] = false;
            extras_["keyWindowKept"] = "typing-unconfirmed";
        }
    }

    std::string valueAfter;
    valueAfter = ax::rawStringOf(ax::copyAttr(element_, "AXValue")).value_or("");
    json focusAfter = focusState();
    int64_t frontBefore = focusBefore_.value("frontPid", static_cast<int64_t>(-1));
    int64_t frontAfter = focusAfter.value("frontPid", static_cast<int64_t>(-1));
    if (frontBefore >= 1 && frontAfter != frontBefore && frontAfter == pid_ &&
        platform::workspace().application(static_cast<pid_t>(frontBefore))) {
        double restoreMark = platform::clock().now();
        platform::workspace().activate(static_cast<pid_t>(frontBefore));
        pumpRunLoop(platform::clock().now() + FOREGROUND_RESTORE_S);
        focusAfter = focusState();
        extras_["foregroundRestored"] =
            focusAfter.value("frontPid", static_cast<int64_t>(-1)) == frontBefore;
        extras_["foregroundRestoreMs"] = cli::msSince(restoreMark);
    }
    clearFocusRecovery();

    if (action_ == "insert-text" || action_ == "set-value") delivery_ = verify(valueAfter);
    if (action_ == "keys") extras_["valueChanged"] = valueAfter != valueBefore_;

    bool focusDisturbed = !sameEntry(focusBefore_, focusAfter, "frontPid") ||
                          !sameEntry(focusBefore_, focusAfter, "keyWindowId") ||
                          !sameEntry(focusBefore_, focusAfter, "focusedHash") ||
                          !activations_->empty();
    bool cursorMoved = !sameEntry(focusBefore_, focusAfter, "cursor");

    auto hash = [](const std::string& s) { return ax::boundedTextVersion(s); };
    json before = mutationValueFacts(valueBefore_, secure_, hash);
    if (!secure_)
        before["selection"] = rangeBefore_ ? json{{"location", rangeBefore_->location},
                                                  {"length", rangeBefore_->length}}
                                           : json(nullptr);
    json after = mutationValueFacts(valueAfter, secure_, hash);
    json receipt = {{"action", action_},
                    {"pid", pid_},
                    {"windowId", windowId_},
                    {"role", role_},
                    {"axStatus", status_},
                    {"delivery", secure_ ? mutationDeliveryShown(delivery_, true) : delivery_},
                    {"dispatchMs", dispatchMs},
                    {"focusDisturbed", focusDisturbed},
                    {"cursorMoved", cursorMoved},
                    {"focusBefore", focusBefore_},
                    {"focusAfter", focusAfter},
                    {"activations", *activations_},
                    {"before", before},
                    {"after", after}};
    if (secure_) receipt["secure"] = true;
    receipt.update(extras_);
    bool failedWord = delivery_ == "failed" || delivery_ == "unchanged" ||
                      delivery_ == "mismatch" || delivery_ == "contained-preexisting";
    std::string status = (!judged.ok || failedWord) ? "failed" : "ok";
    return {{"status", status}, {"receipt", receipt}};
}

}  // namespace

MutationDelivery mutationDelivery(std::string_view action, int32_t status) {
    if (status == 0) return {std::nullopt, true, false};
    if (status == AX_CANNOT_COMPLETE) {
        if (action == "press") return {"sent-unconfirmed", true, false};
        return {"failed", false, false};
    }
    return {"failed", false, true};
}

json mutate(const json& request) {
    Mutation m(request);
    return m.run();
}

}  // namespace trel::act
