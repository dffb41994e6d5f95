#pragma once
// A hash of an accessibility value's content, as the platform's value hash: equal values hash
// equal within a process. Used where two states are compared without keeping the values.

#include <cstdint>

#include "platform/ax.h"

namespace trel::act {

uint64_t valueHash(const platform::AXValue& value);

}  // namespace trel::act
