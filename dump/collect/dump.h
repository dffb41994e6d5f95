#pragma once
// The `dump` subcommand: one tree dump of an application printed as one JSON line. Main thread.

#include <cstdint>
#include <optional>

namespace trel::dump {

// Prints the rows alone when no budget is given, else an object with the rows and what limited
// them. A refusal prints an empty result (and, for a missing accessibility grant, a hint on
// stderr). textMax is already clamped by the caller.
void runDump(std::optional<int32_t> targetPid, std::optional<int64_t> budgetMs,
             std::optional<int64_t> totalMs, bool allowLazyA11y, bool focusedWindow,
             std::optional<int64_t> textMax);

}  // namespace trel::dump
