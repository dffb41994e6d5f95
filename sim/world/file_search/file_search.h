#pragma once
// The simulated Mac's Spotlight: canned results keyed by the query text ("fileSearch" in the world
// file; sim/README.md, "File search"). A query may be refused by the parser, refused at start, and
// finish gathering at once, after a delay or never, with part of its results gathered meanwhile;
// results come sorted on the attribute the query asked for.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace trel::sim {

struct CannedQuery {
    bool parses = true, starts = true;
    double after = 0;    // seconds until gathering finishes
    bool never = false;  // gathering never finishes
    size_t early = 0;    // results already gathered before it finishes
    // Wire form: {"attributes": {...}} or null for a result that is not an item.
    std::vector<nlohmann::json> results;
};

class FileSearchWorld {
  public:
    static Result<FileSearchWorld> parse(const nlohmann::json& j, const std::string& path);

    // The answer to one wire op; nothing for ops of other domains. `delay` receives how long the
    // answer takes; `record` receives journal entries.
    std::optional<nlohmann::json> answer(std::string_view op, const nlohmann::json& request,
                                         double& delay, std::vector<nlohmann::json>& record) const;

  private:
    const CannedQuery* find(const std::string& query) const;
    std::map<std::string, CannedQuery> queries_;
};

}  // namespace trel::sim
