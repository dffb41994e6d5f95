// Transcripts of the daemon's wire protocol: lines written on its real socket, lines read back.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "tests/e2e/daemon/daemon_process.h"

namespace trel::daemon::e2e {
namespace {

using nlohmann::json;

json rule(const std::string& method, json fields = json::object()) {
    fields["method"] = method;
    return fields;
}
json script(std::vector<json> rules, json extra = json::object()) {
    extra["rules"] = std::move(rules);
    return extra;
}

class DaemonProtocolTest : public ::testing::Test {
  protected:
    void startDaemon(std::optional<json> scriptJson = json::object()) {
        daemon_ = DaemonProcess::spawn(
            dir_, {{"--socket=" + dir_.file("d.sock")}, scriptJson, StdinKind::Pipe, {}});
        ASSERT_TRUE(daemon_);
        ready_ = daemon_->awaitReady();
        ASSERT_TRUE(ready_);
    }
    // The build's own services (those not built answer "unavailable").
    void startPlainDaemon() { startDaemon(std::nullopt); }

    std::unique_ptr<DaemonClient> connect() {
        auto c = DaemonClient::connect(daemon_->socketPath());
        EXPECT_TRUE(c);
        return c;
    }

    // Sends the lines, then proves that nothing came back for them: two round trips later, no
    // other line has arrived.
    void expectNoReplies(DaemonClient& c, const std::vector<std::string>& lines) {
        for (const auto& line : lines) ASSERT_TRUE(c.sendRaw(line));
        ASSERT_TRUE(c.call({{"id", "sentinel"}, {"method", "ping"}}));
        ASSERT_TRUE(c.call({{"id", "sentinel-2"}, {"method", "ping"}}));
        auto stray = c.takeKept();
        EXPECT_TRUE(stray.empty()) << json(stray);
    }

    TempDir dir_;
    std::unique_ptr<DaemonProcess> daemon_;
    std::optional<json> ready_;
};

// ---- framing and size limits

TEST_F(DaemonProtocolTest, TwoRequestsInOneWriteAreAnsweredInOrder) {
    startDaemon();
    auto c = connect();
    // A long first line is parsed off the I/O thread; the short one after it still follows it.
    for (size_t pad : {size_t{0}, size_t{100000}}) {
        SCOPED_TRACE(pad);
        const json first = {{"id", 1}, {"method", "listwindows"}, {"pad", std::string(pad, 'p')}};
        ASSERT_TRUE(c->sendRaw(first.dump() + "\n{\"id\":2,\"method\":\"listwindows\"}\n"));
        auto one = c->readJSON(), two = c->readJSON();
        ASSERT_TRUE(one && two);
        EXPECT_EQ((*one)["id"], 1);
        EXPECT_EQ((*two)["id"], 2);
    }
}

TEST_F(DaemonProtocolTest, ASplitRequestWaitsForItsNewline) {
    startDaemon();
    auto c = connect();
    ASSERT_TRUE(c->sendRaw("{\"id\":1,"));
    ASSERT_TRUE(c->sendRaw("\"method\":"));
    ASSERT_TRUE(c->sendRaw("\"ping\"}"));
    // A second client's round trip shows the daemon is serving; the first still has no reply.
    auto other = connect();
    ASSERT_TRUE(other->call({{"id", 1}, {"method", "ping"}}));
    EXPECT_FALSE(c->lineArrives(Millis(100)));
    ASSERT_TRUE(c->sendRaw("\n"));
    auto reply = c->readJSON();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 1);
}

TEST_F(DaemonProtocolTest, BlankAndUndecodableLinesGetNoReply) {
    startDaemon();
    auto c = connect();
    expectNoReplies(
        *c, {"\n", "   \r\n", "\t\n", "\xc2\xa0\n", "\xff\xfe{\"id\":1,\"method\":\"ping\"}\n",
             "{\"id\":1,\"method\":\"ping\",\"p\":\"\xed\xa0\x80\"}\n"});
}

TEST_F(DaemonProtocolTest, CarriageReturnsAndBlanksAroundARequestAreTrimmed) {
    startDaemon();
    auto c = connect();
    ASSERT_TRUE(c->sendRaw("  {\"id\":3,\"method\":\"ping\"}\t\r\n"));
    auto reply = c->readJSON();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 3);
}

TEST_F(DaemonProtocolTest, LinesUpToTheLimitPassAndLongerOnesCloseTheConnection) {
    startDaemon();
    auto c = connect();
    const std::string head = "{\"id\":1,\"method\":\"ping\",\"pad\":\"";
    const std::string tail = "\"}";
    const std::string line = head + std::string(4194304 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(line.size(), 4194304u);
    ASSERT_TRUE(c->sendRaw(line + "\n"));
    auto reply = c->readJSON();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["id"], 1);

    auto flooder = connect();
    flooder->sendRaw(std::string(5 << 20, 'y'));
    EXPECT_TRUE(flooder->awaitEof());
    EXPECT_TRUE(flooder->takeKept().empty());
    // The daemon itself serves on.
    EXPECT_TRUE(c->call({{"id", 2}, {"method", "ping"}}));
}

TEST_F(DaemonProtocolTest, LargeRepliesArriveWhole) {
    startDaemon();
    auto c = connect();
    const std::string blob(3 << 20, 'z');
    auto reply = c->call({{"id", 1}, {"method", "ax_find"}, {"params", {{"blob", blob}}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"]["args"]["query"]["blob"], blob);
}

TEST_F(DaemonProtocolTest, AClientThatStopsReadingIsClosedPastItsOutputLimit) {
    // Small requests with large replies: the whole burst is read at once, and its replies pile up.
    startDaemon(script({rule("axFind", {{"data", {{"blob", std::string(100000, 'b')}}}})},
                       json{{"maxQueuedOutputBytes", 1 << 20}}));
    auto stalled = connect();
    const int small = 4096;
    ::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += json{{"id", i}, {"method", "ax_find"}, {"params", {{"q", 1}}}}.dump() + "\n";
    // The daemon may close the connection before the whole burst is written.
    (void)stalled->sendRaw(burst);
    // Others are served meanwhile.
    auto other = connect();
    EXPECT_TRUE(other->call({{"id", 2}, {"method", "listwindows"}}));
    EXPECT_TRUE(stalled->awaitEof());
    EXPECT_LT(stalled->takeKept().size(), 40u);
}

// Floods that the thread sanitizer's build works through many times slower.
constexpr Millis SLOW_WAIT{60000};

// A request line of `count` values: {"id":1,"method":"ping","params":{"a":[0,0,...]}} holds
// count + 4 commas and brackets.
std::string lineOfValues(int64_t id, size_t count) {
    std::string line = "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"params\":{\"a\":[";
    for (size_t i = 0; i < count; ++i) line += i ? ",0" : "0";
    return line + "]}}\n";
}

TEST_F(DaemonProtocolTest, ALineOfTooManyValuesClosesItsClientBeforeItIsParsed) {
    startDaemon();
    auto c = connect();
    ASSERT_TRUE(c->sendRaw(lineOfValues(1, 65532)));
    auto reply = c->readReply(1);
    ASSERT_TRUE(reply) << "a line of exactly the most values is a request";
    EXPECT_TRUE(reply->contains("result"));

    auto over = connect();
    ASSERT_TRUE(over->sendRaw(lineOfValues(2, 65533)));
    EXPECT_TRUE(over->awaitEof());
    EXPECT_TRUE(over->takeKept().empty());

    // 4 MiB of empty arrays would take over 100 MiB as parsed values.
    const long peakBefore = daemon_->peakResidentKiB();
    auto arrays = connect();
    std::string line = "{\"id\":3,\"method\":\"ping\",\"params\":{\"a\":[";
    while (line.size() < (size_t{4} << 20) - 16) line += "[],";
    line += "[]]}}\n";
    ASSERT_TRUE(arrays->sendRaw(line));
    EXPECT_TRUE(arrays->awaitEof());
    EXPECT_TRUE(c->call({{"id", 4}, {"method", "ping"}}));
    EXPECT_LT(daemon_->peakResidentKiB() - peakBefore, 48 * 1024);
}

TEST_F(DaemonProtocolTest, ClientsThatStopReadingAreHeldBackWithoutGrowingTheDaemon) {
    // A small allocator quarantine keeps the sanitizer build's resident set meaningful.
    daemon_ = DaemonProcess::spawn(
        dir_, {{"--socket=" + dir_.file("d.sock")},
               json::object(),
               StdinKind::Pipe,
               {"ASAN_OPTIONS=quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}});
    ASSERT_TRUE(daemon_);
    ASSERT_TRUE(daemon_->awaitReady());
    // A full span list makes every "spans" reply some 60 KB.
    auto filler = connect();
    std::string fill;
    for (int i = 0; i < 600; ++i)
        fill += "{\"id\":" + std::to_string(i) + ",\"method\":\"frontapp\"}\n";
    ASSERT_TRUE(filler->sendRaw(fill));
    ASSERT_TRUE(filler->readReply(599));
    const long before = daemon_->residentKiB();

    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += "{\"id\":" + std::to_string(i) + ",\"method\":\"spans\"}\n";
    std::vector<std::unique_ptr<DaemonClient>> stalled;
    for (int c = 0; c < 4; ++c) {
        stalled.push_back(connect());
        const int small = 4096;
        ::setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // The daemon stops reading them, so the writes stop short after a while.
        const timeval timeout{1, 0};
        ::setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        (void)stalled.back()->sendRaw(flood);
    }
    // Others are served, and the stalled clients are held back rather than closed.
    EXPECT_TRUE(filler->call({{"id", "after"}, {"method", "frontapp"}}, SLOW_WAIT));
    const long after = daemon_->residentKiB();
    std::printf("daemon resident set: %ld KiB before four stalled floods, %ld KiB after\n", before,
                after);
#if !defined(__SANITIZE_THREAD__)
    // (The thread sanitizer's own shadow and history grow with the work, so there it says nothing.)
    EXPECT_LT(after - before, 200 * 1024);
#endif
    for (auto& c : stalled) EXPECT_FALSE(c->awaitEof(Millis(50)));
}

TEST_F(DaemonProtocolTest, PastAllClientsOutputLimitTheClientWithTheMostIsClosed) {
    startDaemon(json{{"maxTotalOutputBytes", 2 << 20}});
    auto reader = connect();
    auto stalled = connect();
    const int small = 4096;
    ::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled->send(
        {{"id", 1}, {"method", "ax_find"}, {"params", {{"blob", std::string(3 << 20, 'b')}}}}));
    EXPECT_TRUE(stalled->awaitEof());
    const json small100k = {
        {"id", 2}, {"method", "ax_find"}, {"params", {{"blob", std::string(100000, 'r')}}}};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(reader->call(small100k));
}

TEST_F(DaemonProtocolTest, LongLinesOfOneClientDoNotHoldUpTheOthers) {
    startDaemon();
    auto flooder = connect();
    // Every I/O thread gets one pinger at least (connections are dealt out to them in turn).
    std::vector<std::unique_ptr<DaemonClient>> pingers;
    for (int i = 0; i < 4; ++i) pingers.push_back(connect());
    const std::string head = "{\"id\":1,\"method\":\"ping\",\"pad\":\"";
    const std::string line = head + std::string((4 << 20) - head.size() - 3, 'x') + "\"}\n";
    // What one parse of such a line costs in this build, measured here: the daemon is built the
    // same way.
    const auto p0 = std::chrono::steady_clock::now();
    const json parsedHere = json::parse(line);
    const double parseMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - p0).count();
    ASSERT_TRUE(parsedHere.is_object());
    constexpr int LINES = 8;
    std::atomic<int> sent{0};
    std::thread flood([&] {
        while (sent < LINES && flooder->sendRaw(line)) ++sent;
    });
    // Pings go on for as long as the long lines arrive.
    std::vector<double> ms;
    const auto deadline = std::chrono::steady_clock::now() + DEFAULT_WAIT;
    bool answered = true;
    while (answered && (sent < LINES || ms.size() < 40) &&
           std::chrono::steady_clock::now() < deadline) {
        for (auto& p : pingers) {
            const auto t0 = std::chrono::steady_clock::now();
            answered = answered && p->call({{"id", 1}, {"method", "ping"}});
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    flood.join();
    ASSERT_TRUE(answered);
    // The long lines were answered too (the flooder reads nothing until now).
    EXPECT_TRUE(flooder->call({{"id", 2}, {"method", "ping"}}, SLOW_WAIT));
    std::sort(ms.begin(), ms.end());
    std::printf("ping beside 4 MiB lines: median %.1f ms, worst %.1f ms; one parse %.1f ms\n",
                ms[ms.size() / 2], ms.back(), parseMs);
    // Parsed on the I/O thread, each long line would hold up the pinger sharing that thread for
    // the whole parse: one ping per line at least half a parse late. A busy machine delays a ping
    // or two on its own, so what counts is how many were that late.
#if !defined(__SANITIZE_THREAD__)
    // (Under the thread sanitizer every copy of a long line is slow enough to show.)
    const double late = std::max(parseMs / 2, 5.0);
    const auto held = std::count_if(ms.begin(), ms.end(), [&](double m) { return m >= late; });
    EXPECT_LT(held, LINES / 2) << "worst " << ms.back() << " ms";
#endif
}

// ---- ids

TEST_F(DaemonProtocolTest, IdsAreEchoedAsTheClientWroteThem) {
    startDaemon();
    auto c = connect();
    const std::pair<std::string, json> cases[] = {
        {"1", 1}, {"\"a\"", "a"}, {"2.9", 2}, {"-7", -7}, {"\"17\"", "17"}, {"true", 1},
    };
    for (const auto& [idText, echoed] : cases) {
        ASSERT_TRUE(c->sendRaw("{\"id\":" + idText + ",\"method\":\"ping\"}\n"));
        auto reply = c->readJSON();
        ASSERT_TRUE(reply) << idText;
        EXPECT_TRUE(matchesShape(
            *reply, {{"jsonrpc", "2.0"},
                     {"id", echoed},
                     {"lane", 0},
                     {"ms", "*"},
                     {"result",
                      {{"pong", true}, {"pid", daemon_->pid()}, {"uptimeMs", "*"}, {"ok", true}}}}))
            << *reply;
    }
}

TEST_F(DaemonProtocolTest, RequestsWithoutAUsableIdAreNeverRun) {
    startPlainDaemon();
    auto c = connect();
    expectNoReplies(*c, {"{\"method\":\"frontapp\"}\n", "{\"id\":null,\"method\":\"frontapp\"}\n",
                         "{\"id\":[1],\"method\":\"frontapp\"}\n",
                         "{\"id\":{\"a\":1},\"method\":\"frontapp\"}\n",
                         "{\"id\":1e300,\"method\":\"frontapp\"}\n"});
    auto spans = c->call({{"id", 1}, {"method", "spans"}});
    ASSERT_TRUE(spans);
    EXPECT_EQ((*spans)["result"]["spans"], json::array());
}

// ---- notifications

TEST_F(DaemonProtocolTest, EveryConnectionStartsWithTheReadyFrame) {
    for (bool streams : {false, true}) {
        SCOPED_TRACE(streams);
        startDaemon(json{{"screenStreams", streams}});
        json caps = {"cgevent", "mmap_ring", "ax", "vision"};
        if (streams) caps.push_back("sck");
        const json expected = {{"jsonrpc", "2.0"},
                               {"method", "daemon.ready"},
                               {"params",
                                {{"pid", daemon_->pid()},
                                 {"protocol", 2},
                                 {"platform", "darwin"},
                                 {"socket", dir_.file("d.sock")},
                                 {"lanes", {0, 1, 2, 3}},
                                 {"capabilities", caps}}}};
        EXPECT_EQ(*ready_, expected);
        auto a = connect(), b = connect();
        EXPECT_EQ(a->ready(), *ready_);
        EXPECT_EQ(b->ready(), *ready_);
        daemon_->signal(SIGTERM);
        EXPECT_EQ(daemon_->waitExit(), 0);
    }
}

TEST_F(DaemonProtocolTest, WatchEventsReachEveryClient) {
    startDaemon(json{{"watchEvents", 3}});
    auto a = connect(), b = connect();
    auto started = a->call({{"id", 1}, {"method", "watch_start"}, {"params", {{"displayId", 2}}}});
    ASSERT_TRUE(started);
    EXPECT_TRUE(matchesShape(
        *started, {{"jsonrpc", "2.0"},
                   {"id", 1},
                   {"lane", 2},
                   {"ms", "*"},
                   {"result", {{"watching", true}, {"mode", "scripted"}, {"ok", true}}}}));
    for (auto* client : {a.get(), b.get()}) {
        std::vector<json> events = client->takeKept();
        while (events.size() < 3) {
            auto line = client->readJSON();
            ASSERT_TRUE(line);
            events.push_back(*line);
        }
        for (int64_t seq = 1; seq <= 3; ++seq) {
            EXPECT_TRUE(matchesShape(events[seq - 1], {{"jsonrpc", "2.0"},
                                                       {"method", "watch.event"},
                                                       {"params",
                                                        {{"kind", "frame"},
                                                         {"seq", seq},
                                                         {"at", "*"},
                                                         {"width", "*"},
                                                         {"height", "*"},
                                                         {"displayId", 2}}}}))
                << events[seq - 1];
        }
    }
    auto stopped = b->call({{"id", 2}, {"method", "watch_stop"}});
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["result"], (json{{"watching", false}, {"ok", true}}));
    auto spans = a->call({{"id", 3}, {"method", "spans"}});
    ASSERT_TRUE(spans);
    EXPECT_EQ((*spans)["result"]["spans"], json::array());
}

// ---- lane routing

TEST_F(DaemonProtocolTest, RequestsRunOnTheirLane) {
    startDaemon();
    auto c = connect();
    struct Case {
        json request;
        int lane;
        std::optional<bool> token;  // whether the backend received a token
    } cases[] = {
        {{{"method", "ping"}}, 0, std::nullopt},
        {{{"method", "frontapp"}}, 0, false},
        {{{"method", "dump"}}, 3, true},
        {{{"method", "dump"}, {"lane", 0}}, 0, false},
        {{{"method", "hold_key"}, {"params", {{"key", "a"}}}}, 1, true},
        {{{"method", "hold_key"}, {"params", {{"key", "a"}}}, {"lane", 2}}, 2, false},
        {{{"method", "capture_status"}}, 2, false},
        {{{"method", "ping"}, {"lane", 9}}, 3, std::nullopt},
        {{{"method", "ping"}, {"lane", "1"}}, 0, std::nullopt},
    };
    int id = 0;
    for (auto& c2 : cases) {
        json request = c2.request;
        request["id"] = ++id;
        auto reply = c->call(request);
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ((*reply)["lane"], c2.lane) << request;
        ASSERT_TRUE(reply->contains("result")) << *reply;
        if (c2.token) {
            EXPECT_EQ((*reply)["result"]["token"], *c2.token) << request;
        }
    }
}

TEST_F(DaemonProtocolTest, TheFastLaneAnswersWhileTheHeavyLaneIsBusy) {
    startDaemon(script({rule("dump", {{"delayMs", 500}})}));
    auto c = connect();
    ASSERT_TRUE(c->send({{"id", 1}, {"method", "dump"}}));
    // A backend read, which runs on lane 0 (ping is answered without reaching a lane).
    ASSERT_TRUE(c->send({{"id", 2}, {"method", "frontapp"}}));
    auto first = c->readJSON();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], 2);
    auto second = c->readJSON();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["id"], 1);
    EXPECT_GE((*second)["ms"].get<double>(), 500);
}

// ---- cancellation

const json QUEUED_HEAVY_ERROR = {
    {"jsonrpc", "2.0"},
    {"id", "*"},
    {"lane", 3},
    {"ms", "*"},
    {"error", {{"code", -32000}, {"reason", "aborted"}, {"message", "Cancelled before start"}}}};

TEST_F(DaemonProtocolTest, CancelReachesAQueuedHeavyRequest) {
    startDaemon(script({rule("dump", {{"delayMs", 300}, {"cancellable", true}})}));
    auto c = connect();
    ASSERT_TRUE(c->send({{"id", 1}, {"method", "dump"}}));
    ASSERT_TRUE(c->send({{"id", 7}, {"method", "dump"}}));
    auto cancelled = c->call({{"id", 8}, {"method", "cancel"}, {"params", {{"targetId", 7}}}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["result"], (json{{"cancelled", true}, {"targetId", 7}, {"ok", true}}));
    auto queued = c->readReply(7);
    ASSERT_TRUE(queued);
    EXPECT_TRUE(matchesShape(*queued, QUEUED_HEAVY_ERROR)) << *queued;
    auto running = c->readReply(1);
    ASSERT_TRUE(running);
    EXPECT_TRUE(running->contains("result")) << *running;
}

TEST_F(DaemonProtocolTest, CancelStopsARunningRequestThroughItsToken) {
    startDaemon(script({rule("dump", {{"delayMs", 60000}, {"cancellable", true}})}));
    auto c = connect();
    ASSERT_TRUE(c->send({{"id", "long"}, {"method", "dump"}}));
    // The cancel may land before or after the dump starts: either way the dump ends aborted.
    auto cancelled = c->call({{"id", 2}, {"method", "cancel"}, {"params", {{"targetId", "long"}}}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["result"]["cancelled"], true);
    auto reply = c->readReply("long");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["reason"], "aborted") << *reply;
}

TEST_F(DaemonProtocolTest, ClientsCanOnlyCancelTheirOwnRequests) {
    startDaemon(script({rule("dump", {{"delayMs", 300}, {"cancellable", true}})}));
    auto a = connect(), b = connect();
    ASSERT_TRUE(a->send({{"id", 1}, {"method", "dump"}}));
    ASSERT_TRUE(a->send({{"id", 7}, {"method", "dump"}}));
    auto foreign = b->call({{"id", 1}, {"method", "cancel"}, {"params", {{"targetId", 7}}}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ((*foreign)["result"], (json{{"cancelled", false}, {"targetId", 7}, {"ok", true}}));
    auto seven = a->readReply(7);
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->contains("result")) << *seven;
    // Finished requests have left the table.
    auto late = a->call({{"id", 9}, {"method", "cancel"}, {"params", {{"targetId", 7}}}});
    ASSERT_TRUE(late);
    EXPECT_EQ((*late)["result"]["cancelled"], false);
}

TEST_F(DaemonProtocolTest, CancelNeedsATarget) {
    startDaemon();
    auto c = connect();
    for (const json& params :
         {json::object(), json{{"targetId", nullptr}}, json{{"targetId", {1}}}}) {
        auto reply = c->call({{"id", 1}, {"method", "cancel"}, {"params", params}});
        ASSERT_TRUE(reply);
        EXPECT_TRUE(
            matchesShape(*reply, {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"lane", 0},
                                  {"ms", "*"},
                                  {"error",
                                   {{"code", -32000},
                                    {"reason", "invalid_params"},
                                    {"message", "Missing targetId"},
                                    {"data", {{"ok", false}, {"error", "invalid_params"}}}}}}))
            << *reply;
    }
}

TEST_F(DaemonProtocolTest, CancelQueuedEndsEveryInputRequestQueuedBeforeIt) {
    startDaemon(script({rule("holdKey", {{"delayMs", 300}, {"cancellable", true}})}));
    auto c = connect();
    for (int id = 1; id <= 4; ++id)
        ASSERT_TRUE(c->send({{"id", id}, {"method", "hold_key"}, {"params", {{"key", "a"}}}}));
    auto reply = c->call({{"id", 10}, {"method", "cancel_queued"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["result"], (json{{"cancelledCount", 4}, {"ok", true}}));
    for (int id = 1; id <= 4; ++id) {
        auto r = c->readReply(id);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["error"]["reason"], "aborted") << *r;
        if (id > 1) {
            EXPECT_TRUE(matchesShape(
                *r,
                {{"jsonrpc", "2.0"},
                 {"id", id},
                 {"lane", 1},
                 {"ms", "*"},
                 {"error",
                  {{"code", -32000}, {"reason", "aborted"}, {"message", "Cancelled in queue"}}}}))
                << *r;
        }
    }
    auto after = c->call({{"id", 11}, {"method", "keys"}, {"params", {{"combo", "a"}}}});
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->contains("result")) << *after;
}

TEST_F(DaemonProtocolTest, InputRequestsTimeOutInTheQueueOnly) {
    startDaemon(script({rule("holdKey", {{"delayMs", 200}})}));
    auto c = connect();
    ASSERT_TRUE(c->send({{"id", 1}, {"method", "hold_key"}, {"params", {{"key", "a"}}}}));
    ASSERT_TRUE(
        c->send({{"id", 2}, {"method", "keys"}, {"timeoutMs", 50}, {"params", {{"combo", "a"}}}}));
    ASSERT_TRUE(
        c->send({{"id", 3}, {"method", "keys"}, {"timeoutMs", 0}, {"params", {{"combo", "a"}}}}));
    auto timedOut = c->readReply(2);
    ASSERT_TRUE(timedOut);
    EXPECT_TRUE(matchesShape(
        *timedOut,
        {{"jsonrpc", "2.0"},
         {"id", 2},
         {"lane", 1},
         {"ms", "*"},
         {"error",
          {{"code", -32000}, {"reason", "timeout"}, {"message", "Timed out in Lane 1 queue"}}}}))
        << *timedOut;
    EXPECT_GE((*timedOut)["ms"].get<double>(), 50);
    auto ran = c->readReply(3);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->contains("result")) << *ran;
    auto first = c->readReply(1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains("result")) << *first;
}

// ---- errors

TEST_F(DaemonProtocolTest, RefusalsAnswerAsErrors) {
    startPlainDaemon();
    auto c = connect();
    // The guard stands in front of the services and this process is trusted for nothing: what
    // needs a permission is refused by it, the rest reaches a service that refuses it.
    struct Case {
        json request;
        std::string reason, message;
    };
    const Case cases[] = {
        {{{"method", "hittest"}, {"params", {{"x", 1}, {"y", 2}}}},
         "permission_denied",
         "not-trusted"},
        {{{"method", "clickat"}, {"params", {{"x", 1}, {"y", 2}}}},
         "permission_denied",
         "Accessibility permission not granted"},
        {{{"method", "watch_start"}},
         "permission_denied",
         "Screen Recording permission not granted"},
        {{{"method", "ocr"}}, "permission_denied", "Screen Recording permission denied"},
        {{{"method", "ocr"}, {"params", {{"imagePath", "/nowhere.png"}}}},
         "invalid_params",
         "Cannot read image at /nowhere.png"},
    };
    int id = 0;
    for (const auto& [request, reason, message] : cases) {
        json r = request;
        r["id"] = ++id;
        auto reply = c->call(r);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(matchesShape((*reply)["error"], {{"code", -32000},
                                                     {"reason", reason},
                                                     {"message", message},
                                                     {"data", {{"ok", false}, {"error", reason}}}}))
            << *reply;
    }
}

TEST_F(DaemonProtocolTest, FailuresWithoutWordsSayUnavailableAndFailed) {
    startDaemon(script({rule("frontApp", {{"ok", false}})}));
    auto c = connect();
    auto reply = c->call({{"id", 1}, {"method", "frontapp"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["reason"], "unavailable");
    EXPECT_EQ((*reply)["error"]["message"], "Failed");
    EXPECT_EQ((*reply)["error"]["data"]["ok"], false);
}

TEST_F(DaemonProtocolTest, UnserialisableResultsStillGetAnErrorReply) {
    startDaemon(script({rule("frontApp", {{"unserialisable", true}})}));
    auto c = connect();
    auto reply = c->call({{"id", "n"}, {"method", "frontapp"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(matchesShape(*reply, {{"jsonrpc", "2.0"},
                                      {"id", "n"},
                                      {"lane", 0},
                                      {"ms", "*"},
                                      {"error",
                                       {{"code", -32000},
                                        {"reason", "unavailable"},
                                        {"message", "Result could not be serialised"},
                                        {"data", {{"ok", false}, {"error", "unavailable"}}}}}}))
        << *reply;
}

TEST_F(DaemonProtocolTest, SpansRecordBackendCallsOnly) {
    startPlainDaemon();
    auto c = connect();
    for (const json& r :
         {json{{"id", 1}, {"method", "frontapp"}}, json{{"id", 2}, {"method", "hittest"}},
          json{{"id", 3}, {"method", "ping"}}, json{{"id", 4}, {"method", "capabilities"}},
          json{{"id", 5}, {"method", "nothing_like_it"}}})
        ASSERT_TRUE(c->call(r));
    auto spans = c->call({{"id", 6}, {"method", "spans"}});
    ASSERT_TRUE(spans);
    EXPECT_TRUE(matchesShape((*spans)["result"], {{"spans",
                                                   {{{"trait", "AppControl"},
                                                     {"method", "frontApp"},
                                                     {"ms", "*"},
                                                     {"ok", false},
                                                     {"atMs", "*"},
                                                     {"reason", "unavailable"}}}},
                                                  {"ok", true}}))
        << *spans;
}

// ---- JSON-RPC 2.0 cases that apply to this framing

TEST_F(DaemonProtocolTest, MalformedAndUnsupportedJsonRpcGetsNoReply) {
    startDaemon();
    auto c = connect();
    std::vector<std::string> lines = {
        // not JSON
        R"({"jsonrpc": "2.0", "method": "foobar, "params": "bar", "baz])",
        // a method that is no string
        R"({"jsonrpc": "2.0", "method": 1, "params": "bar", "id": 1})",
        // a broken batch, an empty one, arrays and scalars instead of an object
        R"([{"jsonrpc": "2.0", "method": "sum", "params": [1,2,4], "id": "1"},{"jsonrpc": "2.0", "method"])",
        "[]",
        "[1]",
        "[1,2,3]",
        "1",
        "\"ping\"",
        // batches are not part of this framing
        R"([{"jsonrpc": "2.0", "method": "ping", "id": 1}])",
        // a notification
        R"({"jsonrpc": "2.0", "method": "notify_hello", "params": [7]})",
        // no method
        R"({"jsonrpc": "2.0", "id": 1})",
    };
    for (auto& line : lines) line += "\n";
    expectNoReplies(*c, lines);
}

TEST_F(DaemonProtocolTest, PositionalParamsCountAsNoParams) {
    startDaemon();
    auto c = connect();
    auto reply =
        c->call({{"jsonrpc", "2.0"}, {"id", 9}, {"method", "hittest"}, {"params", {1, 2}}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"]["reason"], "invalid_params");
    EXPECT_EQ((*reply)["error"]["message"], "hittest requires x, y");
}

TEST_F(DaemonProtocolTest, UnknownMethodsRunOnTheHeavyLaneAndAreRefused) {
    startDaemon();
    auto c = connect();
    auto reply = c->call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "Ping"}});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(matchesShape(*reply, {{"jsonrpc", "2.0"},
                                      {"id", 1},
                                      {"lane", 3},
                                      {"ms", "*"},
                                      {"error",
                                       {{"code", -32000},
                                        {"reason", "invalid_params"},
                                        {"message", "Unknown method: Ping"},
                                        {"data", {{"ok", false}, {"error", "invalid_params"}}}}}}))
        << *reply;
}

}  // namespace
}  // namespace trel::daemon::e2e
