#pragma once
// The world's "symbols" entry that offers the private bulk hierarchy call and its keys.

#include <string>

#include <nlohmann/json.hpp>

namespace trel::bench {

inline nlohmann::json hierarchySymbols() {
    nlohmann::json keys = {"AXUIElementCopyHierarchy"};
    for (const char* suffix :
         {"ArrayAttributes", "MaxDepth", "MaxArrayCount", "ReturnAttributeErrors",
          "IncompleteResult", "ResultValue", "ResultError", "ResultCount"})
        keys.push_back(std::string("kAXUIElementCopyHierarchy") + suffix + "Key");
    return {{"default", keys}};
}

}  // namespace trel::bench
