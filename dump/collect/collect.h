#pragma once
// One tree dump of one application: target choice, priming of lazy trees, the walk of the menu
// chrome and the windows within a pass budget and a total budget, one re-walk of a tree that came
// back nearly empty, and the rows with their stable ids. Runs wholly on the caller's thread and
// always returns; failures are refusals or "incomplete" words in the result.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "dump/walker/elem.h"
#include "dump/walker/node_cache.h"
#include "platform/ax.h"

namespace trel::dump {

struct DumpCollection {
    std::vector<nlohmann::json> rows;
    std::vector<std::string> ids;
    std::vector<uint64_t> identities;
    bool partial = false;
    std::vector<std::string> incomplete;
    std::map<std::string, int64_t> omitted;
    int64_t visited = 0;
    int64_t ms = 0;
    int32_t pid = 0;
    // "aborted", "not-trusted" or "no-front-app" when no dump was made.
    std::optional<std::string> refusal;
    nlohmann::json hierarchy = nlohmann::json::object();
};

// Milliseconds of total budget a re-walk needs (its 400 ms wait and a pass).
inline constexpr int64_t DUMP_REWALK_NEEDED_MS = 550;
inline constexpr int64_t DUMP_BROWSER_WAIT_MS = 400;
inline constexpr int64_t DUMP_ELECTRON_WAIT_MS = 200;
inline constexpr int64_t DUMP_ELECTRON_WAIT_MIN_LEFT_MS = 500;
inline constexpr int64_t DUMP_SPARSE_BROWSER_CONTROLS = 26;
inline constexpr int64_t DUMP_SPARSE_ELECTRON_CONTROLS = 3;
inline constexpr double DUMP_TABLE_CELL_GAP = 24.0;
inline constexpr int64_t DUMP_TABLE_ROW_CHARS = 400;

struct DumpOptions {
    std::optional<int32_t> targetPid;
    std::optional<int64_t> budgetMs;
    std::optional<int64_t> totalMs;
    bool allowLazyA11y = false;
    EyesNodeCache* cache = nullptr;
    bool focusedWindow = false;
    bool hierarchy = false;
    std::optional<int64_t> textMax;
    std::function<bool()> isCancelled;
};

DumpCollection collectDump(const DumpOptions& options);

// The budget of one walking pass: the pass budget, cut to what the total leaves (at least 1 ms
// once a total is set); nothing means no deadline.
std::optional<int64_t> dumpPassBudget(std::optional<int64_t> budgetMs,
                                      std::optional<int64_t> totalMs, int64_t elapsedMs);

// The frames of a process's open menu windows (layer 101, at least 40 x 16), front to back, at
// most six. One window-list request.
std::vector<Rect> openMenuFrames(int32_t pid);
// The menu shown in a rectangle, found by hit-testing two points and climbing at most six
// elements; nothing when none of the process's menus is there or `stop` turns true.
std::optional<platform::AXElement> menuElementIn(const Rect& rect, int32_t pid,
                                                 const std::function<bool()>& stop);

// The JSON rows of a dump (one decimal, halves away from zero, for every coordinate).
nlohmann::json controlRowJSON(const Elem& e, size_t index, int32_t pid);
nlohmann::json textRowJSON(const Elem& e, size_t index, int32_t pid);

// Stable row ids: pid, kind, and identity with parent identity (or 0 and the walk path); the
// first use of a base is the id, later ones get "#2", "#3", … in row order.
class StableIds {
  public:
    std::string next(const Elem& e, std::string_view kind, int32_t pid);

  private:
    std::unordered_set<std::string> used_;
};

}  // namespace trel::dump
