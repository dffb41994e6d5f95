#pragma once
// Shared between the loader and the model: the parsed, not yet instantiated form of elements.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "sim/world/world.h"

namespace trel::sim {

enum class NodeKind { Element, Application };

struct NodeDecl {
    std::string path;  // where it came from, for messages
    std::string name, role, subrole;
    std::optional<std::array<double, 4>> frame;
    nlohmann::json attrs = nlohmann::json::object();
    nlohmann::json params = nlohmann::json::object();
    std::set<std::string, std::less<>> settable;
    std::vector<std::string> actions;
    std::map<std::string, std::vector<Effect>> onAction, onSet;
    std::optional<FailRule> fail;
    std::map<std::string, FailRule> failNames, failCalls;
    int64_t multiExtra = 0;
    bool searchPredicate = false;
    double latencyMs = 0;
    std::optional<int64_t> windowNumber;
    int64_t layer = 0;
    std::optional<platform::AXPoint> drift;
    std::optional<TextLayout> textLayout;
    nlohmann::json hierarchy;
    std::shared_ptr<const WindowImage> image;
    std::shared_ptr<const HoverRule> hover;
    std::map<std::string, std::vector<Effect>, std::less<>> onEvent;
    std::vector<NodeDecl> children;
};

Error loadError(const std::string& path, const std::string& message);
Result<NodeDecl> parseNode(const nlohmann::json& j, const std::string& path,
                           NodeKind kind = NodeKind::Element);
Result<FailRule> parseFailRule(const nlohmann::json& j, const std::string& path);
Result<std::vector<Effect>> parseEffects(const nlohmann::json& j, const std::string& path);

// Keeps only whether a result failed.
template <class T>
Result<void> checked(Result<T> r) {
    if (!r) return std::move(r).error();
    return success();
}

}  // namespace trel::sim
