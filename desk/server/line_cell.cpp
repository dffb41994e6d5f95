#include "desk/server/line_cell.h"

namespace trel::desk {

void DeskLineCell::accept(std::string line, bool oversized) {
    if (handler_) return handler_(line, oversized);
    if (pending_.size() < pendingMax_) pending_.push_back({std::move(line), oversized});
}

void DeskLineCell::open(Handler handler) {
    handler_ = std::move(handler);
    std::vector<Pending> waiting = std::move(pending_);
    pending_.clear();
    for (const Pending& p : waiting) handler_(p.line, p.oversized);
}

}  // namespace trel::desk
