#include "ax/ax_health.h"

namespace trel::ax {

std::atomic<int64_t> axErrorStreak{0};
std::atomic<int64_t> axCannotCompleteCount{0};
std::atomic<int64_t> axMessageCount{0};

}  // namespace trel::ax
