#pragma once
// A load of many clients sending mixed, pipelined requests to a running daemon, with
// cancellations, malformed lines and abrupt disconnects; checks that every request of a
// connection that stays open is answered exactly once. Used by the load test and the benchmark.

#include <cstdint>
#include <string>
#include <vector>

namespace trel::daemon::e2e {

struct LoadPlan {
    int clients = 16;
    int requestsPerClient = 1000;
    int window = 32;             // requests in flight per client
    int disconnectingEvery = 4;  // every n-th client drops its connection once, mid-way (0: none)
};

struct LoadReport {
    int64_t sent = 0;       // requests that must be answered
    int64_t answered = 0;   // replies matched to one of them
    int64_t abandoned = 0;  // requests left behind by an abrupt disconnect
    int64_t reconnects = 0;
    double seconds = 0;
    std::vector<std::string> problems;  // duplicates, unknown ids, malformed replies, time-outs
};

LoadReport runLoad(const std::string& socketPath, const LoadPlan& plan);

// The daemon script the load expects: fast scripted answers on every lane.
std::string loadScript();

}  // namespace trel::daemon::e2e
