// Effects that wait for an accessibility request (the control op "world.onRequest"): a test can
// change the world while a caller is in the middle of reading it, at a chosen request, rather
// than racing it with timers.

#include "platform/sim/codec.h"
#include "sim/world/world.h"
#include "sim/world/world_internal.h"

namespace trel::sim {

using nlohmann::json;

Result<void> World::armRequestTrap(const json& request) {
    RequestTrap trap;
    if (request.contains("element")) {
        const json& name = request["element"];
        std::optional<AXElement> e;
        if (name.is_string()) e = elementNamed(name.get<std::string>());
        if (!e || !node(*e))
            return loadError("element", "no live element " + platform::sim::dumpLine(name));
        trap.pid = e->pid();
        trap.id = e->id();
    } else if (request.contains("pid") && request["pid"].is_number_integer()) {
        trap.pid = request["pid"].get<pid_t>();
        if (!runningApp(trap.pid))
            return loadError("pid", "no running application " + std::to_string(trap.pid));
    } else if (request.contains("bundleId") && request["bundleId"].is_string()) {
        App* a = appByBundle(request["bundleId"].get<std::string>());
        if (!a || !a->running)
            return loadError("bundleId", "no running application " +
                                             platform::sim::dumpLine(request["bundleId"]));
        trap.pid = a->pid;
    } else {
        return loadError("", "a trap needs \"element\", \"pid\" or \"bundleId\"");
    }
    if (request.contains("skip")) {
        const json& skip = request["skip"];
        if (!skip.is_number_integer() || skip.get<int64_t>() < 0)
            return loadError("skip", "a count of requests, not negative");
        trap.skip = skip.get<int64_t>();
    }
    trap.effects = TREL_TRY(parseEffects(request.value("effects", json()), "effects"));
    traps_.push_back(std::move(trap));
    return success();
}

void World::requestReached(const AXElement& e) {
    if (traps_.empty() || e.pid() <= 0) return;
    std::vector<RequestTrap> due;
    for (auto it = traps_.begin(); it != traps_.end();) {
        if (it->pid != e.pid() || (it->id && *it->id != e.id())) {
            ++it;
        } else if (it->skip > 0) {
            --it->skip;
            ++it;
        } else {
            due.push_back(std::move(*it));
            it = traps_.erase(it);
        }
    }
    for (const RequestTrap& trap : due) {
        json entry = describe(e);
        entry["kind"] = "request-trap";
        record(0, std::move(entry));
        schedule(trap.effects, e);
    }
}

}  // namespace trel::sim
