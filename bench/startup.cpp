// Wall time of whole short trel-ax processes, start to exit, against an empty program linked the
// same way: start-up is the system's most repeated cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string trelAx() {
    return binDir() + "/trel-ax";
}

void spawnAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) == 0) {
        int st;
        waitpid(pid, &st, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
}

void BM_EmptyProgram(benchmark::State& state) {
    const std::string bin = binDir() + "/trel_bench_empty_program";
    for (auto _ : state) spawnAndWait({bin});
}
BENCHMARK(BM_EmptyProgram)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_UsageAnswer(benchmark::State& state) {
    const std::string bin = trelAx();
    ::unsetenv("TREL_SIM_SOCKET");
    for (auto _ : state) spawnAndWait({bin, "movewindow", "abc"});
}
BENCHMARK(BM_UsageAnswer)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PermCheckAgainstSim(benchmark::State& state) {
    auto sim = trel::tests::support::SimProcess::start(R"({"permissions":{"accessibility":true}})");
    if (!sim.ok()) {
        state.SkipWithError("trel-sim did not start");
        return;
    }
    ::setenv("TREL_SIM_SOCKET", (*sim)->socketPath().c_str(), 1);
    const std::string bin = trelAx();
    for (auto _ : state) spawnAndWait({bin, "permcheck"});
    ::unsetenv("TREL_SIM_SOCKET");
}
BENCHMARK(BM_PermCheckAgainstSim)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    // The harness finds trel-sim through TREL_BIN_DIR.
    ::setenv("TREL_BIN_DIR", binDir().c_str(), 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
