#pragma once
// The client side of the simulated Mac: one exchange per request, over a Unix socket to
// trel-sim or in-process to a world (platform/testing). Requests are JSON objects with an "op";
// answers are JSON objects; the exchanges that carry many values also have a compact form.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace trel::platform::sim {

class Transport {
  public:
    virtual ~Transport() = default;
    // One request, one answer. Absent when no simulator answers (then the platform behaves as a
    // Mac on which nothing runs and nothing is granted). Safe from several threads at once.
    virtual std::optional<nlohmann::json> exchange(const nlohmann::json& request) = 0;

    // Whether exchangeCompact carries the compact form (platform/sim/wire.h). A transport that
    // does not is spoken to in JSON only.
    virtual bool speaksCompact() const { return false; }
    // One compact request's payload, its answer's payload; absent as for exchange(). `seconds`
    // bounds the wait for the answer.
    virtual std::optional<std::string> exchangeCompact(std::string_view /*request*/,
                                                       double /*seconds*/) {
        return std::nullopt;
    }
};

// TREL_SIM_SOCKET, else "trel-sim.sock" in the per-user state directory.
std::string socketPath();
// Connects lazily, one connection per calling thread. When the socket was named explicitly and
// nothing answers there, says so once on stderr; otherwise silent.
std::shared_ptr<Transport> makeSocketTransport(std::string path, bool namedExplicitly);

// Installs the sim-backed platform services over a transport, for the life of the process.
void installServices(std::shared_ptr<Transport> transport);
// installServices(makeSocketTransport(socketPath(), …)): what tools/trel-ax does at start.
void installDefaultServices();

}  // namespace trel::platform::sim
