// Fuzz target: a web page's text as its text markers give it, through the normalisation, the
// object count and the embedded-control test, and a save path through its split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ax/text.h"
#include "backends/accessibility/dialog_operator.h"
#include "backends/accessibility/text_markers.h"

using namespace trel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int64_t budget = 1 + static_cast<int64_t>(size % 300);
    const std::string out = backends::normalizeTextMarkerOutput(text, budget);
    if (ax::characterCount(out) > budget) std::abort();
    if (backends::countObjectReplacements(out) != 0) std::abort();
    if (out.find("\n\n\n") != std::string::npos || (!out.empty() && out.front() == '\n'))
        std::abort();
    if (ax::repairedUtf8(out) != out) std::abort();
    if (backends::countObjectReplacements(text) < 2 && backends::hasEmbeddedControlCluster(text))
        std::abort();
    const backends::SavePathParts parts = backends::splitSavePath(text);
    if (parts.folder.size() + parts.name.size() > text.size() + 1) std::abort();
    return 0;
}
