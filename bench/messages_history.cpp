// Wall time of whole `trel-ax localsource messages_list_recent` processes over a Messages history
// of 200,000 messages in 2,000 chats, against a process that makes only the same sqlite3 calls
// (trel_bench_messages_reference), in one run: rounds interleave the two; medians.
//
// Usage: trel_bench_messages_history [--runs=N]   (goal: at most 1.2 times the reference)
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

#include "sources/messages/chat_db_fixture.h"
#include "tests/support/harness.h"

extern char** environ;

namespace {

constexpr int CHATS = 2000;
constexpr int PER_CHAT = 100;
constexpr int HANDLES = 500;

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

double spawnAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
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

void fill(const std::string& path) {
    using namespace trel::sources::testing;
    ChatDB db(path);
    db.exec("BEGIN");
    std::vector<int64_t> handles;
    for (int h = 0; h < HANDLES; ++h)
        handles.push_back(db.handle("+1555" + std::to_string(1000000 + h)));
    std::vector<int64_t> chats;
    for (int c = 0; c < CHATS; ++c) {
        std::vector<int64_t> members = {handles[c % HANDLES]};
        if (c % 5 == 0) members.push_back(handles[(c * 7 + 1) % HANDLES]);
        chats.push_back(db.chat("chat" + std::to_string(c), c % 5 == 0 ? "Group" : "", members));
    }
    // Messages arrive interleaved across chats, as they do.
    for (int i = 0; i < CHATS * PER_CHAT; ++i) {
        const int c = (i * 7919) % CHATS;
        FixtureMessage m;
        if (i % 3 == 0)
            m.body = attributedBody("message " + std::to_string(i), LengthForm::Byte);
        else
            m.text = "message " + std::to_string(i);
        m.handle = handles[c % HANDLES];
        m.date = static_cast<int64_t>(700000000 + i) * 1000000000;
        m.fromMe = i % 2 == 0;
        m.read = i % 4 != 1;
        db.message(chats[c], m);
    }
    db.exec("COMMIT");
    db.exec("ANALYZE");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    ::setenv("TREL_BIN_DIR", binDir().c_str(), 0);
    auto home = trel::tests::support::TempDir::create();
    if (!home.ok()) return 1;
    const std::string db = home->path() + "/Library/Messages/chat.db";
    fill(db);
    auto sim = trel::tests::support::SimProcess::start(
        R"({"clock": {"now": "2026-03-07T09:30:00-05:00", "timeZone": "America/New_York"}})");
    if (!sim.ok()) {
        std::fprintf(stderr, "trel-sim did not start: %s\n", sim.error().describe().c_str());
        return 1;
    }
    ::setenv("TREL_SIM_SOCKET", (*sim)->socketPath().c_str(), 1);
    ::setenv("HOME", home->path().c_str(), 1);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::vector<double> times;
    } cases[] = {
        {"same sqlite3 calls", {binDir() + "/trel_bench_messages_reference", db}, {}},
        {"trel-ax messages_list_recent",
         {binDir() + "/trel-ax", "localsource", "messages_list_recent"},
         {}},
    };
    for (Case& c : cases) spawnAndWait(c.argv);  // warm the page cache
    for (int round = 0; round < runs; ++round)
        for (Case& c : cases) c.times.push_back(spawnAndWait(c.argv));
    const double base = median(cases[0].times);
    std::printf("%-32s %10s %8s\n", "process", "median ms", "ratio");
    for (const Case& c : cases) {
        const double m = median(c.times);
        std::printf("%-32s %10.3f %8.3f\n", c.name, m * 1e3, base > 0 ? m / base : 0);
    }
    std::printf("(%d interleaved rounds, %d messages in %d chats; goal: ratio at most 1.2)\n", runs,
                CHATS * PER_CHAT, CHATS);
    return 0;
}
