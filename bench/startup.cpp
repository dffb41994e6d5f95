// Wall time of whole short trel-ax processes, start to exit, against an empty program linked the
// same way (trel_program_link), measured in one run: start-up is the system's most repeated cost.
// Rounds interleave the programs so that a busy machine weighs on all of them alike; medians.
//
// Usage: trel_bench_startup [--runs=N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/harness.h"

extern char** environ;

namespace {

// The programs sit beside this benchmark in bin/.
std::string binDir() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Wall time of one whole process, output discarded.
double spawnAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const double start = seconds();
    pid_t pid;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) == 0) {
        int st;
        waitpid(pid, &st, 0);
    }
    const double elapsed = seconds() - start;
    posix_spawn_file_actions_destroy(&fa);
    return elapsed;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 300;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    // The harness finds trel-sim through TREL_BIN_DIR.
    ::setenv("TREL_BIN_DIR", binDir().c_str(), 0);
    auto sim = trel::tests::support::SimProcess::start(R"({"permissions":{"accessibility":true}})");
    if (!sim.ok()) {
        std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
        return 1;
    }
    const std::string socket = (*sim)->socketPath();
    const std::string empty = binDir() + "/trel_bench_empty_program";
    const std::string ax = binDir() + "/trel-ax";

    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool withSim;
        std::vector<double> times;
    } cases[] = {
        {"empty program", {empty}, false, {}},
        {"usage, no simulator", {ax, "movewindow", "abc"}, false, {}},
        {"usage, simulator present", {ax, "movewindow", "abc"}, true, {}},
        {"permcheck against trel-sim", {ax, "permcheck"}, true, {}},
    };
    for (int round = 0; round < runs; ++round) {
        for (Case& c : cases) {
            if (c.withSim) {
                ::setenv("TREL_SIM_SOCKET", socket.c_str(), 1);
            } else {
                ::unsetenv("TREL_SIM_SOCKET");
            }
            c.times.push_back(spawnAndWait(c.argv));
        }
    }
    const double base = median(cases[0].times);
    std::printf("%-28s %10s %14s\n", "process", "median ms", "over empty ms");
    for (const Case& c : cases) {
        const double m = median(c.times);
        std::printf("%-28s %10.3f %14.3f\n", c.name, m * 1e3, (m - base) * 1e3);
    }
    std::printf(
        "(%d interleaved rounds; goals: usage within 0.5 ms of the empty program, "
        "permcheck within 1 ms)\n",
        runs);
    return 0;
}
