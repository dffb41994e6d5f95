#include "sim/world/scripting/applescript_text.h"

namespace trel::sim {
namespace {

constexpr std::string_view TAB_JOIN = " & tab & ";
constexpr std::string_view LINEFEED_JOIN = " & linefeed & ";

std::optional<ParsedText> literalAt(std::string_view s, size_t at) {
    if (at >= s.size() || s[at] != '"') return std::nullopt;
    ParsedText t;
    for (size_t i = at + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            t.end = i + 1;
            return t;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) return std::nullopt;
            t.value += s[++i];
            continue;
        }
        t.value += c;
    }
    return std::nullopt;
}

}  // namespace

std::string scriptSkeleton(std::string_view script) {
    std::string out(script);
    bool inside = false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (!inside) {
            if (out[i] == '"') inside = true;
            continue;
        }
        if (out[i] == '\\' && i + 1 < out.size()) {
            out[i] = out[i + 1] = '_';
            ++i;
        } else if (out[i] == '"') {
            inside = false;
        } else {
            out[i] = '_';
        }
    }
    return out;
}

bool scriptHas(std::string_view script, std::string_view fragment) {
    return scriptSkeleton(script).find(fragment) != std::string::npos;
}

std::optional<ParsedText> parseTextExpression(std::string_view script, size_t at) {
    auto first = literalAt(script, at);
    if (!first) return std::nullopt;
    ParsedText whole = std::move(*first);
    for (;;) {
        std::string_view rest = script.substr(whole.end);
        char joined = 0;
        size_t skip = 0;
        if (rest.substr(0, TAB_JOIN.size()) == TAB_JOIN) {
            joined = '\t';
            skip = TAB_JOIN.size();
        } else if (rest.substr(0, LINEFEED_JOIN.size()) == LINEFEED_JOIN) {
            joined = '\n';
            skip = LINEFEED_JOIN.size();
        } else {
            return whole;
        }
        auto next = literalAt(script, whole.end + skip);
        if (!next) return whole;
        whole.value += joined;
        whole.value += next->value;
        whole.end = next->end;
    }
}

std::optional<ParsedText> textAfter(std::string_view script, std::string_view fragment) {
    size_t at = scriptSkeleton(script).find(fragment);
    if (at == std::string_view::npos) return std::nullopt;
    return parseTextExpression(script, at + fragment.size());
}

std::optional<std::vector<std::string>> textListAfter(std::string_view script,
                                                      std::string_view fragment) {
    size_t at = scriptSkeleton(script).find(fragment);
    if (at == std::string_view::npos) return std::nullopt;
    at += fragment.size();
    std::vector<std::string> out;
    if (at < script.size() && script[at] == '}') return out;
    for (;;) {
        auto item = parseTextExpression(script, at);
        if (!item) return std::nullopt;
        out.push_back(std::move(item->value));
        at = item->end;
        if (script.substr(at, 2) == ", ") {
            at += 2;
            continue;
        }
        if (at < script.size() && script[at] == '}') return out;
        return std::nullopt;
    }
}

}  // namespace trel::sim
