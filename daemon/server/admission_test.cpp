// A `spans` request counts its answer against the memory budget from the moment it is admitted:
// once what a client's admitted requests count passes its limit (or all clients' pass theirs),
// its next lines wait in its socket; the count is given back when the answer has been written,
// or when the client goes. The server runs in-process with one fast-lane thread, which a gated
// request holds while the test admits lines as the reader does.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "daemon/server/server.h"
#include "daemon/testing/scripted_backend.h"
#include "tests/support/case_names.h"

namespace trel::daemon {
namespace {

using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;
constexpr auto DEADLINE = 20s;
constexpr int SPANS_SENT = 100;
constexpr std::string_view SPANS = R"({"id":"s","method":"spans"})";
constexpr std::string_view FRONTAPP = R"({"id":"f","method":"frontapp"})";

// Backend calls that pass while it is open and wait while it is shut.
class Gate {
  public:
    void pass() {
        std::unique_lock<std::mutex> lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void set(bool open) {
        std::lock_guard<std::mutex> lock(m_);
        open_ = open;
        cv_.notify_all();
    }
    bool awaitWaiting(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, DEADLINE, [&] { return waiting_ >= n; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = true;
};

template <class Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// One client: the daemon's end of a socket pair, and the test's end, read line by line.
struct Client {
    std::shared_ptr<DaemonClientConnection> conn;
    int fd = -1;  // the test's end
    std::string carry;

    // The next reply line (without its newline); empty at the end of the stream.
    std::string readLine() {
        char buf[65536];
        for (;;) {
            if (auto nl = carry.find('\n'); nl != std::string::npos) {
                std::string line = carry.substr(0, nl);
                carry.erase(0, nl + 1);
                return line;
            }
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return {};
            carry.append(buf, static_cast<size_t>(n));
        }
    }
};

struct Case {
    std::string name;
    int spansRecorded;   // backend calls made first, each leaving a span
    size_t clientLimit;  // what one client's lines and requests may hold
    size_t totalLimit;   // what all clients together may hold
    bool clientGoes;     // the client closes instead of reading its answers
    bool allAdmitted;    // every line is admitted at once
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class AnswerAdmission : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        const Case& c = GetParam();
        gate_ = std::make_shared<Gate>();
        auto backend = std::make_shared<testing::ScriptedBackend>(
            [gate = gate_](const testing::ScriptedCall& call) {
                if (call.method == "frontApp") gate->pass();
                return testing::ScriptedAnswer{};
            },
            false);
        DaemonServices services{backend, backend->rawCapture()};
        limits_.clientInputBytes = c.clientLimit;
        limits_.totalPauseBytes = c.totalLimit;
        services.limits = limits_;
        services.fastLane = {1, 1, 10};
        server_ = TrelDaemonServer::create("/nowhere/admission.sock", 0, std::move(services));
        budget_ = std::make_shared<MemoryBudget>(limits_);
        work_.emplace(asio::make_work_guard(io_));
        ioThread_ = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        for (auto& c : clients_) {
            c->conn->close();
            ::close(c->fd);
        }
        gate_->set(true);
        server_.reset();
        work_.reset();
        io_.stop();
        ioThread_.join();
    }

    Client& connect() {
        Socket ours(io_), theirs(io_);
        asio::local::connect_pair(ours, theirs);
        auto client = std::make_unique<Client>();
        client->fd = ::dup(theirs.native_handle());
        client->conn = std::make_shared<DaemonClientConnection>(
            static_cast<int64_t>(clients_.size() + 1), std::move(ours), budget_);
        clients_.push_back(std::move(client));
        return *clients_.back();
    }

    // A line as the reader hands it on.
    void send(Client& c, std::string_view line) { server_->handleRequestLine(line, c.conn); }

    std::shared_ptr<Gate> gate_;
    MemoryLimits limits_;
    std::shared_ptr<TrelDaemonServer> server_;
    std::shared_ptr<MemoryBudget> budget_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread ioThread_;
    std::vector<std::unique_ptr<Client>> clients_;
};

TEST_P(AnswerAdmission, CountsTheAnswerUntilItIsWrittenOrItsClientGoes) {
    const Case& c = GetParam();
    Client& client = connect();
    Client& other = connect();
    for (int i = 0; i < c.spansRecorded; ++i) {
        send(client, FRONTAPP);
        ASSERT_FALSE(client.readLine().empty());
    }
    send(client, SPANS);
    const size_t answerBytes = client.readLine().size() + 1;
    ASSERT_TRUE(eventually([&] { return budget_->held() == 0; }));

    // The one fast-lane thread is held: admitted requests wait there, counted.
    gate_->set(false);
    send(client, FRONTAPP);
    ASSERT_TRUE(gate_->awaitWaiting(1));
    const size_t blocker = budget_->held();
    std::vector<size_t> heldAfter;
    while (heldAfter.size() < static_cast<size_t>(SPANS_SENT) && !client.conn->readingMustWait()) {
        send(client, SPANS);
        heldAfter.push_back(budget_->held());
    }
    const size_t admitted = heldAfter.size();
    if (c.allAdmitted) {
        EXPECT_EQ(admitted, static_cast<size_t>(SPANS_SENT));
        EXPECT_FALSE(client.conn->readingMustWait());
    } else {
        EXPECT_LT(admitted, static_cast<size_t>(SPANS_SENT)) << "its lines wait in the socket";
        ASSERT_GE(admitted, 1u);
        // Each admitted request counts at least what its answer will take, and only the one that
        // passed the limit went past it.
        size_t before = blocker;
        for (size_t held : heldAfter) {
            EXPECT_GE(held - before, answerBytes);
            before = held;
        }
        const size_t limit = std::min(c.clientLimit, c.totalLimit);
        EXPECT_LE(admitted >= 2 ? heldAfter[admitted - 2] : blocker, limit);
        EXPECT_GT(heldAfter.back(), limit);
        // Past all clients' limit the others' lines wait too; within it they are read.
        EXPECT_EQ(other.conn->readingMustWait(), c.totalLimit < c.clientLimit);
    }

    if (c.clientGoes) {
        client.conn->close();
        gate_->set(true);
    } else {
        gate_->set(true);
        for (size_t i = 0; i < admitted + 1; ++i) ASSERT_FALSE(client.readLine().empty()) << i;
    }
    EXPECT_TRUE(eventually([&] { return budget_->held() == 0; })) << budget_->held();
    EXPECT_FALSE(other.conn->readingMustWait());
    if (!c.clientGoes) {
        EXPECT_FALSE(client.conn->readingMustWait());
    }
}

constexpr size_t MiB = size_t{1} << 20;
constexpr size_t LOTS = size_t{1} << 40;

INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerAdmission,
    ::testing::Values(Case{"a full span list past the client's limit, answers read", 600, 4 * MiB,
                           LOTS, false, false},
                      Case{"a full span list past the client's limit, the client goes", 600,
                           4 * MiB, LOTS, true, false},
                      Case{"a full span list past all clients' limit", 600, LOTS, 3 * MiB, false,
                           false},
                      Case{"a short span list within the limit", 3, 4 * MiB, LOTS, false, true},
                      Case{"an empty span list within the limit", 0, 4 * MiB, LOTS, true, true}),
    tests::support::CaseName());

}  // namespace
}  // namespace trel::daemon
