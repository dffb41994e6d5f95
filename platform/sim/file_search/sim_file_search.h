#pragma once
// The sim-backed Spotlight queries: one exchange per parse, start and result read; the end of
// gathering is awaited on a global queue and posted to the main run loop.

#include <memory>

#include "platform/file_search.h"
#include "platform/sim/transport.h"

namespace trel::platform::sim {

std::unique_ptr<FileSearch> makeSimFileSearch(std::shared_ptr<Transport> transport);

}  // namespace trel::platform::sim
