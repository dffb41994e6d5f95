#include "tests/e2e/daemon/daemon_load.h"

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "tests/e2e/daemon/daemon_process.h"

namespace trel::daemon::e2e {
namespace {

using nlohmann::json;

constexpr Millis REPLY_WAIT{30000};
constexpr int ABANDONED_BURST = 20;

// The i-th request of a client; ids are unique per connection, so the check is per connection.
std::string requestLine(int64_t id, int64_t i) {
    const std::string sid = std::to_string(id);
    switch (i % 10) {
        case 0:
            return R"({"id":)" + sid + R"(,"method":"ping"})";
        case 1:
            return R"({"id":)" + sid + R"(,"method":"frontapp"})";
        case 2:
            return R"({"id":)" + sid + R"(,"method":"keys","params":{"combo":"a"}})";
        case 3:
            return R"({"id":)" + sid + R"(,"method":"capture_status"})";
        case 4:
            return R"({"id":)" + sid + R"(,"method":"dump","params":{"pid":1}})";
        case 5:
            return R"({"id":)" + sid + R"(,"method":"cancel","params":{"targetId":)" +
                   std::to_string(id - 1) + "}}";
        case 6:
            return R"({"id":)" + sid + R"(,"method":"hittest"})";
        case 7:
            return R"({"id":)" + sid + R"(,"method":"no_such_method"})";
        case 8:
            return R"({"id":)" + sid + R"(,"method":"typefocus","params":{"text":"x"}})";
        default:
            if (i % 500 == 249) return R"({"id":)" + sid + R"(,"method":"cancel_queued"})";
            return R"({"id":)" + sid + R"(,"method":"listwindows"})";
    }
}

class Worker {
  public:
    Worker(const std::string& path, const LoadPlan& plan, int index)
        : path_(path), plan_(plan), index_(index) {}

    void run(LoadReport& report, std::mutex& reportLock) {
        LoadReport mine;
        auto client = DaemonClient::connect(path_);
        if (!client) {
            mine.problems.push_back("client " + std::to_string(index_) + ": no connection");
            merge(report, mine, reportLock);
            return;
        }
        const bool disconnects = plan_.disconnectingEvery > 0 &&
                                 index_ % plan_.disconnectingEvery == plan_.disconnectingEvery - 1;
        std::unordered_set<int64_t> outstanding;
        int64_t nextId = 1;
        int64_t i = 0;
        std::string batch;
        while (i < plan_.requestsPerClient || !outstanding.empty()) {
            if (disconnects && i == plan_.requestsPerClient / 2 && mine.reconnects == 0) {
                // A burst the daemon will still be working on, then the connection is gone.
                batch.clear();
                for (int k = 0; k < ABANDONED_BURST; ++k)
                    batch += requestLine(nextId++, i + k) + "\n";
                client->sendRaw(batch);
                mine.abandoned += ABANDONED_BURST + static_cast<int64_t>(outstanding.size());
                mine.sent -= static_cast<int64_t>(outstanding.size());
                outstanding.clear();
                linger hard{1, 0};
                ::setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                client.reset();
                client = DaemonClient::connect(path_);
                ++mine.reconnects;
                if (!client) {
                    mine.problems.push_back("client " + std::to_string(index_) +
                                            ": no reconnection");
                    break;
                }
                nextId = 1;
            }
            batch.clear();
            while (i < plan_.requestsPerClient &&
                   static_cast<int>(outstanding.size()) < plan_.window) {
                const int64_t id = nextId++;
                batch += requestLine(id, i) + "\n";
                if (i % 100 == 50) batch += "{\"method\":\"ping\"}\nnot json\n\r\n";
                outstanding.insert(id);
                ++mine.sent;
                ++i;
            }
            if (!batch.empty() && !client->sendRaw(batch)) {
                mine.problems.push_back("client " + std::to_string(index_) + ": send failed");
                break;
            }
            auto reply = client->readJSON(REPLY_WAIT);
            if (!reply) {
                mine.problems.push_back("client " + std::to_string(index_) + ": no reply, " +
                                        std::to_string(outstanding.size()) + " outstanding");
                break;
            }
            if (!check(*reply, outstanding, mine)) break;
        }
        merge(report, mine, reportLock);
    }

  private:
    bool check(const json& reply, std::unordered_set<int64_t>& outstanding, LoadReport& mine) {
        const auto bad = [&](const std::string& what) {
            mine.problems.push_back("client " + std::to_string(index_) + ": " + what + ": " +
                                    reply.dump().substr(0, 200));
            return mine.problems.size() < 20;
        };
        if (!reply.is_object() || reply.value("jsonrpc", "") != "2.0") return bad("malformed");
        auto id = reply.find("id");
        if (id == reply.end() || !id->is_number_integer()) return bad("no integer id");
        if (outstanding.erase(id->get<int64_t>()) == 0) return bad("unknown or repeated id");
        if (reply.contains("result") == reply.contains("error"))
            return bad("neither result nor error");
        ++mine.answered;
        return true;
    }

    static void merge(LoadReport& report, const LoadReport& mine, std::mutex& lock) {
        std::lock_guard<std::mutex> l(lock);
        report.sent += mine.sent;
        report.answered += mine.answered;
        report.abandoned += mine.abandoned;
        report.reconnects += mine.reconnects;
        for (const auto& p : mine.problems) report.problems.push_back(p);
    }

    const std::string& path_;
    const LoadPlan& plan_;
    const int index_;
};

}  // namespace

LoadReport runLoad(const std::string& socketPath, const LoadPlan& plan) {
    LoadReport report;
    std::mutex lock;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < plan.clients; ++c) {
        threads.emplace_back([&, c] { Worker(socketPath, plan, c).run(report, lock); });
    }
    for (auto& t : threads) t.join();
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}

std::string loadScript() {
    return json{{"rules",
                 {{{"method", "dump"}, {"cancellable", true}},
                  {{"method", "keyChord"}, {"cancellable", true}}}}}
        .dump();
}

}  // namespace trel::daemon::e2e
