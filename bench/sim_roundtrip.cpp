// Exchanges with trel-sim over its socket against their reference measured in the same run: a
// bare Unix-socket echo of the same sizes (a child process that reads the request's bytes and
// writes the answer's, both sides blocking). Rows: one small JSON request, the same
// read in the compact form, and readNode (fifteen attributes in one compact exchange) against the
// compact round trip. Batches interleave; medians.
//
// Usage: trel_bench_sim_roundtrip [--batches=N] [--trips=N]

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ax/node.h"
#include "cli/startup.h"
#include "platform/services.h"
#include "platform/sim/codec.h"
#include "platform/sim/protocol.h"
#include "platform/sim/sim_services.h"
#include "platform/sim/wire.h"
#include "tests/support/harness.h"

namespace {

using nlohmann::json;
using trel::platform::AXElement;
namespace sim = trel::platform::sim;
namespace support = trel::tests::support;

constexpr pid_t PID = 700;
constexpr const char* WORLD = R"({"apps": [{"pid": 700, "name": "Bench", "front": true,
  "children": [{"id": "button", "role": "AXButton", "frame": [10, 10, 80, 20],
                "attrs": {"AXTitle": "OK", "AXHelp": "Accept the change"}}]}],
  "permissions": {"accessibility": true}})";

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A bare echo: per trip, `request` bytes one way and `answer` bytes back. It runs in a process
// of its own, as the simulator does: between processes a wake-up costs more than between threads
// of one (on this machine's idle virtual CPUs several times more), and the reference must pay it
// too.
class Echo {
  public:
    Echo(size_t request, size_t answer)
        : request_(request), answer_(answer), in_(request), out_(answer, 'a') {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::exit(1);
        child_ = ::fork();
        if (child_ < 0) std::exit(1);
        if (child_ == 0) {
            // Only system calls from here: the buffers were made before the fork.
            ::close(fds_[0]);
            while (readAll(fds_[1], in_.data(), in_.size()) &&
                   ::send(fds_[1], out_.data(), out_.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(out_.size())) {
            }
            ::_exit(0);
        }
        ::close(fds_[1]);
    }
    ~Echo() {
        ::shutdown(fds_[0], SHUT_RDWR);
        ::close(fds_[0]);
        int status;
        ::waitpid(child_, &status, 0);
    }
    void trip() {
        std::vector<char> buf(std::max(request_, answer_), 'r');
        if (::send(fds_[0], buf.data(), request_, MSG_NOSIGNAL) != static_cast<ssize_t>(request_) ||
            !readAll(fds_[0], buf.data(), answer_))
            std::exit(1);
    }

  private:
    static bool readAll(int fd, char* into, size_t n) {
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, into + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    size_t request_, answer_;
    std::vector<char> in_, out_;
    int fds_[2];
    pid_t child_ = -1;
};

struct Row {
    const char* name;
    std::function<void()> trip;
    std::vector<double> perTrip;
};

}  // namespace

int main(int argc, char** argv) {
    int batches = 15, trips = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--batches=", 10) == 0)
            batches = std::max(1, std::atoi(argv[i] + 10));
        if (std::strncmp(argv[i], "--trips=", 8) == 0) trips = std::max(1, std::atoi(argv[i] + 8));
    }
    ::setenv("TREL_SIM_BIN", TREL_SIM_BIN_PATH, 0);
    auto started = support::SimProcess::start(WORLD);
    if (!started.ok()) {
        std::fprintf(stderr, "trel-sim: %s\n", started.error().describe().c_str());
        return 1;
    }
    auto transport = sim::makeSocketTransport((*started)->socketPath(), true);
    sim::installServices(transport);
    trel::cli::initModuleGlobals({"bench", "sim_roundtrip"});
    auto& ax = trel::platform::ax();
    const AXElement app = AXElement::application(PID);
    const AXElement button =
        ax.copyAttributeValue(app, "AXChildren").value.array()->at(0).element()[0];

    // The sizes each form puts on the wire.
    const json jsonRequest = {{"op", sim::OP_AX_GET}, {"e", {PID, 0}}, {"a", "AXRole"}, {"t", 6.0}};
    const size_t jsonRequestBytes = sim::dumpLine(jsonRequest).size() + 1;
    const size_t jsonAnswerBytes = sim::dumpLine(*transport->exchange(jsonRequest)).size() + 1;
    sim::wire::Writer w;
    w.axHeader(sim::wire::Op::Get, app, 6.0);
    w.text("AXRole");
    const std::string compactRequest = w.take();
    const size_t compactRequestBytes = sim::wire::FRAME_HEADER_BYTES + compactRequest.size();
    const size_t compactAnswerBytes =
        sim::wire::FRAME_HEADER_BYTES + transport->exchangeCompact(compactRequest, 6.0)->size();

    Echo jsonEcho(jsonRequestBytes, jsonAnswerBytes);
    Echo compactEcho(compactRequestBytes, compactAnswerBytes);
    Row rows[] = {
        {"bare echo, JSON sizes", [&] { jsonEcho.trip(); }, {}},
        {"JSON ax.get",
         [&] {
             if (!transport->exchange(jsonRequest)) std::exit(1);
         },
         {}},
        {"bare echo, compact sizes", [&] { compactEcho.trip(); }, {}},
        {"compact ax.get",
         [&] {
             if (!ax.copyAttributeValue(app, "AXRole").ok()) std::exit(1);
         },
         {}},
        {"readNode (15 attributes)",
         [&] {
             if (!trel::ax::readNode(button)) std::exit(1);
         },
         {}},
    };
    for (Row& r : rows)
        for (int i = 0; i < trips / 10; ++i) r.trip();  // warm
    for (int b = 0; b < batches; ++b) {
        for (Row& r : rows) {
            const double start = seconds();
            for (int i = 0; i < trips; ++i) r.trip();
            r.perTrip.push_back((seconds() - start) / trips);
        }
    }
    std::printf("%-26s %8s\n", "exchange", "median us");
    for (const Row& r : rows) std::printf("%-26s %8.2f\n", r.name, median(r.perTrip) * 1e6);
    const double jsonEchoUs = median(rows[0].perTrip), jsonGet = median(rows[1].perTrip);
    const double compactEchoUs = median(rows[2].perTrip), compactGet = median(rows[3].perTrip);
    const double readNode = median(rows[4].perTrip);
    std::printf("JSON round trip / its echo:       %.2fx  (%zu+%zu bytes)\n", jsonGet / jsonEchoUs,
                jsonRequestBytes, jsonAnswerBytes);
    std::printf("compact round trip / its echo:    %.2fx  (%zu+%zu bytes; goal <= 1.5x)\n",
                compactGet / compactEchoUs, compactRequestBytes, compactAnswerBytes);
    std::printf("readNode / compact round trip:    %.2fx  (goal <= 1.5x)\n", readNode / compactGet);
    return 0;
}
