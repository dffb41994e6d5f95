#pragma once
// Conversions of one raw accessibility value, shared by the single readers, the batched node read
// and the hierarchy prefetch so that all three agree. A value of the None kind is "no value".
// Pure, any thread.

#include <optional>
#include <string>
#include <vector>

#include "platform/ax.h"

namespace trel::ax {

// Nothing (None) for a per-attribute error placeholder; any other value unchanged.
platform::AXValue present(const platform::AXValue& value);
// A string trimmed of white space and line breaks (nothing when that leaves it empty), or a number
// as its standard decimal text (untrimmed); nothing for any other kind.
std::optional<std::string> stringOf(const platform::AXValue& value);
std::optional<platform::AXPoint> pointOf(const platform::AXValue& value);
std::optional<platform::AXSize> sizeOf(const platform::AXValue& value);
// A number's Boolean value (integers, floats and Booleans are numbers); nothing for other kinds.
std::optional<bool> boolOf(const platform::AXValue& value);
// A string value unchanged (not trimmed).
std::optional<std::string> rawStringOf(const platform::AXValue& value);
std::optional<platform::AXElement> elementOf(const platform::AXValue& value);
// An array whose members are all elements; empty for anything else.
std::vector<platform::AXElement> elementsOf(const platform::AXValue& value);
// A number's standard decimal text: integers in decimal, Booleans as 1 or 0, floats in their
// shortest round-trip form.
std::string numberText(const platform::AXValue& value);

}  // namespace trel::ax
