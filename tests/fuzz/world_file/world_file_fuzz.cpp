// Fuzz target: world files as trel-sim and the in-process world load them: any text is either a
// world or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/lines.h"
#include "sim/world/world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A world file is read whole, not as a line, but the same nesting limit keeps the loader's
    // recursion off the end of the stack.
    if (!trel::cli::jsonNestingWithin(text)) return 0;
    auto world = trel::sim::World::loadText(text);
    (void)world.ok();
    return 0;
}
