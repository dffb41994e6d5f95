// A desk that already holds windows, for the end-to-end tests of giving them back: it starts the
// desk server on the simulated Mac as `desk` does (strip, placement, ledger, "ready"), then takes
// its first stdin line as what it holds, {"handed": [...], "owned": [...], "columns": [...]},
// lays the columns out, writes the ledger and says {"event": "holding"}. Every further line is a
// request to the server; at the end of stdin it gives everything back and says
// {"event": "stopped", "result": …}.
//
// Usage: held_desk LEDGER_PATH
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ax/geometry.h"
#include "cli/startup.h"
#include "desk/ledger/ledger.h"
#include "desk/server/desk_server.h"
#include "platform/sim/transport.h"

namespace {

using nlohmann::json;
using namespace trel;

void writeLine(const json& line) {
    std::cout << line.dump() << std::endl;
}

void hold(desk::DeskServer& server, const json& held) {
    for (const json& h : held.value("handed", json::array())) {
        const auto frame = ax::rectFromJSON(h.at("frame"));
        const auto id = h.at("windowId").get<uint32_t>();
        server.handed[id] =
            desk::DeskHanded{h.at("pid").get<int32_t>(), id, frame.value_or(platform::AXRect{}),
                             h.value("bundleId", std::string())};
    }
    for (const json& o : held.value("owned", json::array())) {
        const auto pid = o.at("pid").get<int32_t>();
        server.owned[pid] = desk::DeskOwned{
            pid, o.value("bundleId", std::string()), o.value("launchedAt", 0.0),
            o.at("windows").get<std::set<uint32_t>>(), o.value("task", std::string())};
    }
    for (const json& c : held.value("columns", json::array()))
        server.columns.push_back(
            {c.at("task").get<std::string>(), c.at("windows").get<std::vector<uint32_t>>()});
    desk::deskWriteLedger(server.ledgerPath, server.ledger());
    server.layoutColumns({});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (args.size() != 2) {
        std::cerr << "usage: held_desk LEDGER_PATH\n";
        return 2;
    }
    platform::sim::installDefaultServices();
    cli::initModuleGlobals(args);
    desk::DeskServer server(args[1], desk::DeskServer::Io{writeLine,
                                                          [](int code) {
                                                              std::fflush(stdout);
                                                              ::_exit(code);
                                                          },
                                                          [] { return std::optional<json>(); },
                                                          {}});
    server.start(2880, 900, false);
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    const json held = json::parse(line, nullptr, false);
    if (!held.is_object()) return 2;
    hold(server, held);
    writeLine({{"event", "holding"}});
    while (std::getline(std::cin, line)) server.handle(line);
    writeLine({{"event", "stopped"}, {"result", server.teardown()}});
    return 0;
}
