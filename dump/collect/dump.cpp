#include "dump/collect/dump.h"

#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "dump/collect/collect.h"

namespace trel::dump {

void runDump(std::optional<int32_t> targetPid, std::optional<int64_t> budgetMs,
             std::optional<int64_t> totalMs, bool allowLazyA11y, bool focusedWindow,
             std::optional<int64_t> textMax) {
    DumpOptions options;
    options.targetPid = targetPid;
    options.budgetMs = budgetMs;
    options.totalMs = totalMs;
    options.allowLazyA11y = allowLazyA11y;
    options.focusedWindow = focusedWindow;
    options.hierarchy = true;
    options.textMax = textMax;
    DumpCollection c = collectDump(options);
    if (c.refusal == "not-trusted")
        cli::warn(
            "trel-ax: not trusted — grant Accessibility to Trel Desktop in System Settings › "
            "Privacy & Security › Accessibility");
    nlohmann::json rows = nlohmann::json::array();
    for (nlohmann::json& row : c.rows) rows.push_back(std::move(row));
    if (!budgetMs && !totalMs) {
        cli::printJSON(rows);
        return;
    }
    cli::printJSON({{"elements", std::move(rows)},
                    {"partial", c.partial},
                    {"ms", c.ms},
                    {"visited", c.visited},
                    {"incomplete", c.incomplete},
                    {"omitted", c.omitted}});
}

}  // namespace trel::dump
