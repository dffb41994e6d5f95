#include "act/inspect/inspect.h"

#include "act/inspect/inspect_tables.h"
#include "act/mutate/mutation_state.h"
#include "act/mutate/proofs.h"
#include "act/mutate/request.h"
#include "ax/ax_health.h"
#include "ax/geometry.h"
#include "ax/readers.h"
#include "ax/text.h"
#include "ax/values.h"
#include "cli/args.h"
#include "cli/lookup.h"
#include "platform/clock.h"
#include "platform/services.h"

namespace trel::act {
namespace {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;

constexpr int64_t INSPECT_MAX_DEPTH = 20;
constexpr int64_t INSPECT_MAX_NODES = 1000;
constexpr size_t INSPECT_MAX_ROWS = 160;
constexpr double INSPECT_BUDGET_S = 1.5;
constexpr int64_t INSPECT_LABEL_MAX = 250;
constexpr int64_t INSPECT_VALUE_MAX = 80;
constexpr std::string_view UNIT_SEPARATOR = "\x1f";

double now() {
    return platform::clock().now();
}

bool isTextRole(std::string_view role) {
    return cli::contains(act::MUTATION_TEXT_ROLES, role);
}

const AXValue* slot(const InspectedNode& node, std::string_view name) {
    auto it = node.find(name);
    return it == node.end() ? nullptr : &it->second;
}

std::optional<std::string> slotString(const InspectedNode& node, std::string_view name) {
    const AXValue* v = slot(node, name);
    if (v && v->string()) return *v->string();
    return std::nullopt;
}

std::optional<std::string> slotText(const InspectedNode& node, std::string_view name) {
    const AXValue* v = slot(node, name);
    return v ? ax::stringOf(*v) : std::nullopt;
}

const std::vector<std::string>& inspectAttrs() {
    return cli::platformArray<act::INSPECT_ATTRS>();
}

// The default and cancel buttons of a dialog or sheet, and whether it is a three-button one.
struct DialogContext {
    std::optional<AXElement> defaultButton;
    std::optional<AXElement> cancelButton;
    bool threeButton = false;
};

std::optional<AXElement> elementAttr(const AXElement& element, std::string_view name) {
    return ax::elementOf(ax::copyAttr(element, name));
}

int64_t pushButtons(const AXElement& element, int64_t depth) {
    int64_t count = 0;
    for (const AXElement& child : ax::axChildren(element)) {
        std::string role = ax::axRole(child);
        if (role == "AXButton") {
            if (!ax::axString(child, "AXSubrole")) ++count;
        } else if (role == "AXGroup" && depth < 3) {
            count += pushButtons(child, depth + 1);
        }
    }
    return count;
}

DialogContext dialogContext(const AXElement& element) {
    DialogContext ctx;
    ctx.defaultButton = elementAttr(element, "AXDefaultButton");
    ctx.cancelButton = elementAttr(element, "AXCancelButton");
    ctx.threeButton = dialogIsThreeButton(pushButtons(element, 0), ctx.defaultButton.has_value(),
                                          ctx.cancelButton.has_value());
    return ctx;
}

std::optional<platform::AXRect> nodeFrame(const InspectedNode& node) {
    const AXValue* pos = slot(node, "AXPosition");
    const AXValue* size = slot(node, "AXSize");
    if (!pos || !size || !pos->point() || !size->size()) return std::nullopt;
    return platform::AXRect{*pos->point(), *size->size()};
}

// One inspection's walk: the limits, the rows and the record under construction.
class InspectWalk {
  public:
    InspectWalk(MutationRefs& refs, double deadline) : refs_(refs), deadline_(deadline) {}

    void walk(const AXElement& element, int64_t depth, bool inWeb,
              const std::optional<DialogContext>& dialog) {
        if (depth > INSPECT_MAX_DEPTH) return;
        if (nodes_ > INSPECT_MAX_NODES - 1) return;
        if (rows_.size() > INSPECT_MAX_ROWS - 1) return;
        if (now() >= deadline_) return;
        if (ax::axTreeUnhealthy()) return;

        ++nodes_;
        auto node = inspectNode(element, deadline_);
        if (!node) return;

        auto [label, secure] = inspectLabel(*node, [&] { return inspectCaption(*node); });
        std::string role = slotString(*node, "AXRole").value_or("");
        bool web = inWeb || role == "AXWebArea";
        bool pressable = false;
        for (const auto& action : ax::axActions(element)) {
            if (action == "AXPress") pressable = true;
        }
        bool settable = false;
        if (isTextRole(role)) {
            auto answer = platform::ax().isAttributeSettable(element, "AXValue");
            ax::noteAXResult(answer.error);
            settable = answer.ok() && answer.value;
        }

        if (pressable || settable || !label.empty()) {
            addRow(element, *node, label, secure, role, web, pressable, settable, dialog);
        }

        std::optional<DialogContext> childDialog = dialog;
        if (role == "AXSheet") childDialog = dialogContext(element);
        const AXValue* children = slot(*node, "AXChildren");
        if (!children) return;
        for (const AXElement& child : ax::elementsOf(*children))
            walk(child, depth + 1, web, childDialog);
    }

    int64_t nodes() const { return nodes_; }
    size_t rowCount() const { return rows_.size(); }
    nlohmann::json takeRows() { return std::move(rows_); }

  private:
    void addRow(const AXElement& element, const InspectedNode& node, const std::string& label,
                bool secure, const std::string& role, bool web, bool pressable, bool settable,
                const std::optional<DialogContext>& dialog) {
        nlohmann::json row;
        row["i"] = refs_.elements.size();
        row["role"] = role;
        row["label"] = ax::firstCharacters(label, INSPECT_LABEL_MAX);
        row["press"] = pressable;
        row["text"] = settable;
        const AXValue* enabled = slot(node, "AXEnabled");
        row["enabled"] = enabled && enabled->number() ? *enabled->number() != 0 : true;
        row["web"] = web;
        if (secure) {
            row["secure"] = true;
        } else if (auto raw = slotString(node, "AXValue")) {
            row["valueLength"] = ax::utf16Length(*raw);
            row["valueHash"] = ax::boundedTextVersion(*raw);
        }
        auto subrole = slotString(node, "AXSubrole");
        if (subrole && !subrole->empty()) row["subrole"] = *subrole;
        if (!label.empty() && !slotText(node, "AXTitle") && !slotText(node, "AXDescription")) {
            auto value = slotText(node, "AXValue");
            if (value && ax::firstCharacters(*value, INSPECT_VALUE_MAX) == label)
                row["labelFromValue"] = true;
        }
        if (dialog && pressable && role == "AXButton" && (!subrole || subrole->empty())) {
            if (dialog->defaultButton && *dialog->defaultButton == element) {
                row["dialogButton"] = "default";
            } else if (dialog->cancelButton && *dialog->cancelButton == element) {
                row["dialogButton"] = "cancel";
            } else {
                row["dialogButton"] = "other";
                if (dialog->threeButton) row["discard"] = true;
            }
        }
        if (auto frame = nodeFrame(node)) row["frame"] = ax::rectJSON(*frame);

        std::array<std::optional<AXValue>, 5> raw;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (const AXValue* v = slot(node, act::MUTATION_SIGNATURE_ATTRS[i])) raw[i] = *v;
        }
        refs_.elements.push_back(element);
        refs_.signatures.push_back(mutationSignature(raw));
        refs_.web.push_back(web);
        refs_.secure.push_back(secure);
        rows_.push_back(std::move(row));
    }

    MutationRefs& refs_;
    double deadline_;
    int64_t nodes_ = 0;
    nlohmann::json rows_ = nlohmann::json::array();
};

}  // namespace

std::string_view inspectMultiOutcome(AXError error, std::optional<size_t> slots, size_t expected) {
    if (error == AXError::Success && slots && *slots == expected) return "use";
    if (error == AXError::InvalidElement) return "dead";
    return "readEach";
}

std::optional<InspectedNode> inspectNodeRaw(
    const std::vector<std::string>& attrs,
    const std::function<MultiAnswer(const std::vector<std::string>&)>& multi,
    const std::function<std::optional<AXValue>(const std::string&)>& single, double deadline,
    const std::function<bool()>& unhealthy) {
    MultiAnswer answer = multi(attrs);
    std::optional<size_t> count;
    if (answer.values) count = answer.values->size();
    std::string_view outcome = inspectMultiOutcome(answer.error, count, attrs.size());
    InspectedNode node;
    if (outcome == "use") {
        for (size_t i = 0; i < attrs.size(); ++i) {
            const AXValue& v = (*answer.values)[i];
            if (!v.error()) node.emplace(attrs[i], v);
        }
        return node;
    }
    if (outcome == "dead") return std::nullopt;
    for (const auto& attr : attrs) {
        if (now() >= deadline || unhealthy()) break;
        if (auto v = single(attr)) node.emplace(attr, std::move(*v));
    }
    return node;
}

std::optional<InspectedNode> inspectNode(const AXElement& element, double deadline) {
    auto multi = [&](const std::vector<std::string>& names) {
        auto r = platform::ax().copyMultipleAttributeValues(
            element, names, platform::MultipleAttributeOptions::None);
        ax::noteAXResult(r.error);
        MultiAnswer answer{r.error, std::nullopt};
        if (r.ok()) answer.values = std::move(r.value);
        return answer;
    };
    auto single = [&](const std::string& name) -> std::optional<AXValue> {
        AXValue v = ax::copyAttr(element, name);
        if (v.isNone()) return std::nullopt;
        return v;
    };
    return inspectNodeRaw(inspectAttrs(), multi, single, deadline, ax::axTreeUnhealthy);
}

std::pair<std::string, bool> inspectLabel(
    const InspectedNode& node, const std::function<std::optional<std::string>()>& readCaption) {
    std::string role = slotString(node, "AXRole").value_or("");
    std::optional<std::string> subrole = slotString(node, "AXSubrole");
    auto title = slotText(node, "AXTitle");
    auto description = slotText(node, "AXDescription");
    auto value = slotText(node, "AXValue");
    auto help = slotText(node, "AXHelp");
    auto placeholder = slotText(node, "AXPlaceholderValue");

    bool secure = false;
    bool valueIsCandidate = true;
    bool captionRead = false;
    std::optional<std::string> caption;
    if (ax::axIsSecureField(role, subrole)) {
        secure = true;
        valueIsCandidate = false;
    } else if (isTextRole(role)) {
        for (const auto* text : {&title, &description, &help, &placeholder}) {
            if (*text && ax::axLabelNamesSecret(**text, true)) {
                secure = true;
                break;
            }
        }
        if (!secure) {
            caption = readCaption();
            captionRead = true;
            if (caption && ax::axLabelNamesSecret(*caption, true)) secure = true;
        }
        if (secure) valueIsCandidate = false;
    }

    std::optional<std::string> candidate;
    if (valueIsCandidate && value) candidate = ax::firstCharacters(*value, INSPECT_VALUE_MAX);
    for (const auto* text : {&title, &description, &candidate, &help, &placeholder}) {
        if (*text) return {**text, secure};
    }
    if (!captionRead) caption = readCaption();
    return {caption.value_or(""), secure};
}

std::optional<std::string> inspectCaption(const InspectedNode& node) {
    const AXValue* v = slot(node, "AXTitleUIElement");
    if (!v || !v->element()) return std::nullopt;
    auto text = ax::axString(*v->element(), "AXTitle");
    if (!text) text = ax::axString(*v->element(), "AXValue");
    if (!text) return std::nullopt;
    return ax::firstCharacters(*text, INSPECT_VALUE_MAX);
}

std::string mutationSignature(const std::array<std::optional<AXValue>, 5>& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i) out += UNIT_SEPARATOR;
        if (raw[i] && raw[i]->string()) out += *raw[i]->string();
    }
    return out;
}

std::string mutationSignature(const AXElement& element) {
    std::array<std::optional<AXValue>, 5> raw;
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = ax::copyAttr(element, act::MUTATION_SIGNATURE_ATTRS[i]);
    return mutationSignature(raw);
}

bool dialogIsThreeButton(int64_t pushButtons, bool hasDefault, bool hasCancel) {
    return pushButtons == 3 && hasDefault && hasCancel;
}

nlohmann::json windowInspect(const nlohmann::json& request) {
    if (!platform::ax().isProcessTrusted()) return refusal("accessibility-denied");
    auto pid = requestInt32(request, "pid");
    auto windowId = requestUInt32(request, "windowId");
    if (!pid || !windowId || *pid < 1 || *windowId == 0) return refusal("invalid-request");

    auto proof = provenWindow(*pid, *windowId);
    if (!proof.window) return refusal(proof.refusal.value_or("window-unresolved"));

    auto refs = std::make_shared<MutationRefs>();
    refs->sequence = ++act::mutationSequence;
    refs->pid = *pid;

    double start = now();
    int64_t messagesAtStart = ax::axMessageCount.load();
    int64_t cannotCompleteAtStart = ax::axCannotCompleteCount.load();
    double deadline = start + INSPECT_BUDGET_S;
    ax::axErrorStreak = 0;

    std::optional<DialogContext> dialog;
    auto subrole = ax::axString(*proof.window, "AXSubrole");
    if (subrole && (*subrole == "AXDialog" || *subrole == "AXSystemDialog"))
        dialog = dialogContext(*proof.window);

    InspectWalk walk(*refs, deadline);
    walk.walk(*proof.window, 0, false, dialog);
    act::mutationRefs[*windowId] = refs;

    bool partial = walk.nodes() > INSPECT_MAX_NODES - 1 || walk.rowCount() > INSPECT_MAX_ROWS - 1 ||
                   now() >= deadline || ax::axTreeUnhealthy() ||
                   ax::axCannotCompleteCount.load() > cannotCompleteAtStart;
    return {{"status", "ok"},
            {"pid", *pid},
            {"windowId", *windowId},
            {"sequence", refs->sequence},
            {"rows", walk.takeRows()},
            {"partial", partial},
            {"stats",
             {{"nodes", walk.nodes()},
              {"axCalls", ax::axMessageCount.load() - messagesAtStart},
              {"ms", cli::msSince(start)}}}};
}

}  // namespace trel::act
