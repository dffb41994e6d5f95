// Fuzz target: a menu request as the observe server and the `menu` subcommand read it: the "path"
// of titles, its refusals, title folding and matching, and resolution over a small menu tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "act/menus/menu_model.h"
#include "cli/lines.h"
#include "cli/output.h"

using namespace trel;

namespace {

struct Node {
    std::string title;
    std::vector<Node> children;
};

std::vector<Node> tree() {
    return {{"Apple", {{"About This Mac", {}}}},
            {"File", {{"New", {}}, {"Save As…", {}}, {"Export", {{"PDF", {}}, {"PDF…", {}}}}}},
            {"Edit", {{"Copy", {}}, {"copy", {}}, {"Find", {{"Find…", {}}}}}},
            {"Services", {}}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.size() > cli::INPUT_LINE_MAX || !cli::jsonNestingWithin(text)) return 0;
    nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded()) {
        // Not JSON: the bytes as one title.
        const std::string title(text);
        (void)act::menuFoldTitle(title);
        (void)act::menuMatch({"File", "Edit", title}, title);
        return 0;
    }
    auto path = act::menuRequestPath(request);
    if (!path) return 0;
    for (const auto& p : *path) {
        const std::string folded = act::menuFoldTitle(p);
        if (folded.size() > 4 * p.size() + 16) std::abort();
    }
    (void)act::menuIsServices(*path);
    if (auto refusal = act::menuPathRefusal(*path)) {
        (void)cli::jsonLine(nlohmann::json{{"error", *refusal}});
        return 0;
    }
    std::vector<Node> roots = tree();
    auto resolved = act::menuResolve(
        roots, *path, [](const Node& n) { return n.title; },
        [](Node& n) -> std::vector<Node>& { return n.children; });
    if (resolved.titles.size() > path->size()) std::abort();
    return 0;
}
