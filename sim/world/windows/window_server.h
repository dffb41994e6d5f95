#pragma once
// What the window server knows beyond the applications' accessibility windows: windows without
// an accessibility element (agents' alerts, overlays, processes that are no applications),
// changes to the rows derived from accessibility windows, the stacking order, and window-list
// calls that fail. A plain model, guarded by the Simulator's lock.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax.h"
#include "platform/result.h"

namespace trel::sim {

// The layers of desktop elements (the desktop picture and its icons) and below.
inline constexpr int64_t DESKTOP_ICON_LAYER = -2147483603;

// One row of the window list while it is built.
struct WindowListRow {
    uint32_t number = 0;
    bool onScreen = false;
    platform::AXDictionary keys;
};

class WindowServerWorld {
  public:
    // "windowServer": {"windows": [...], "order": [numbers], "fail": [options]} (sim/README.md).
    static Result<WindowServerWorld> parse(const nlohmann::json& j, const std::string& path);

    // Whether a window-list call with these options fails.
    bool fails(uint32_t options) const { return failOptions_.count(options) > 0; }
    // Adds the window server's own windows and the changes to derived rows, then orders the rows
    // front to back: the "order" first, the rest as they came, higher layers always in front.
    // `ownerName` gives the name of a running application's pid ("" when none runs).
    void shape(std::vector<WindowListRow>& rows,
               const std::function<std::string(pid_t)>& ownerName) const;
    // A row's layer (0 when it has none).
    static int64_t layerOf(const WindowListRow& row);

  private:
    struct Window {
        uint32_t number = 0;
        nlohmann::json decl;
    };
    std::vector<Window> windows_;
    std::vector<uint32_t> order_;
    std::set<uint32_t> failOptions_;
};

}  // namespace trel::sim
