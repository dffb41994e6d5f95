#include "daemon/server/server.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "cli/output.h"
#include "cli/watchdog.h"
#include "daemon/protocol/dispatch.h"
#include "daemon/server/memory_budget.h"
#include "platform/clock.h"

namespace trel::daemon {

std::shared_ptr<TrelDaemonServer> activeDaemonServer;

namespace {

using nlohmann::json;

// Sources that must live as long as the process; entries are only ever added.
std::mutex retainedLock;
std::vector<std::shared_ptr<platform::TimerSource>> daemonRetainedTimers;
std::vector<std::shared_ptr<platform::SignalSource>> daemonRetainedSignals;

constexpr const char* UNSERIALISABLE_RESULT = "Result could not be serialised";
constexpr size_t RETAINED_BUFFER_BYTES = size_t{1} << 20;
// A client held back by its limits is looked at again after this, then less often.
constexpr std::chrono::milliseconds RESUME_FIRST_DELAY{1};
constexpr std::chrono::milliseconds RESUME_MAX_DELAY{20};

double now() {
    return platform::clock().now();
}
double msSince(double t) {
    return (now() - t) * 1000.0;
}

int ioThreadCount() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(static_cast<int>(hw / 4), 2, 4);
}

void releaseIfLarge(std::string& buffer) {
    if (buffer.capacity() <= RETAINED_BUFFER_BYTES) return;
    std::string().swap(buffer);
    trimFreedMemorySoon();
}

}  // namespace

// ---- connections

DaemonClientConnection::DaemonClientConnection(int64_t clientId, Socket socket,
                                               std::shared_ptr<MemoryBudget> budget)
    : clientId_(clientId),
      budget_(std::move(budget)),
      socket_(std::move(socket)),
      fd_(socket_.native_handle()),
      resumeTimer_(socket_.get_executor()),
      readBuffer_(new char[READ_CHUNK_BYTES]) {}

DaemonClientConnection::~DaemonClientConnection() {
    // Whatever was still counted against all clients (a connection that went without close).
    budget_->releaseOutput(outQueued_);
    budget_->releaseInput(inputHeld_);
}

bool DaemonClientConnection::isClosed() const {
    std::lock_guard<std::mutex> lock(lock_);
    return closed_;
}

size_t DaemonClientConnection::queuedOutputBytes() const {
    std::lock_guard<std::mutex> lock(lock_);
    return outQueued_;
}

void DaemonClientConnection::setOnClose(std::function<void(int64_t)> onClose) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!closed_) onClose_ = std::move(onClose);
}

void DaemonClientConnection::setOnTotalOverflow(std::function<void()> onOverflow) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!closed_) onTotalOverflow_ = std::move(onOverflow);
}

void DaemonClientConnection::sendJSON(const json& object) {
    if (isClosed()) return;
    auto text = cli::serializeJSON(object);
    if (!text) return;
    text->push_back('\n');
    sendLine(std::move(*text));
}

void DaemonClientConnection::sendReply(const RpcId& id, int lane, double ms,
                                       const BackendResult& result) {
    if (isClosed()) {
        queueLine({}, LineKind::Reply);  // still ends the request
        return;
    }
    auto text = resultReplyLine(id, lane, ms, result);
    if (!text) {
        // The request must still be answered: its client would otherwise wait for ever.
        text = resultReplyLine(id, lane, ms,
                               BackendResult::failure("unavailable", UNSERIALISABLE_RESULT));
    }
    queueLine(text ? std::move(*text) : std::string(), LineKind::Reply);
}

void DaemonClientConnection::sendReplyLine(std::string line) {
    queueLine(std::move(line), LineKind::Reply);
}

void DaemonClientConnection::sendQueueError(const RpcId& id, int lane, double ms,
                                            std::string_view reason, std::string_view message) {
    auto text = cli::serializeJSON(queueErrorReply(id, lane, ms, reason, message));
    if (text) text->push_back('\n');
    queueLine(text ? std::move(*text) : std::string(), LineKind::Reply);
}

void DaemonClientConnection::requestQueued() {
    std::lock_guard<std::mutex> lock(lock_);
    ++requestsInFlight_;
}

void DaemonClientConnection::holdInput(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        inputHeld_ += bytes;
    }
    budget_->addInput(bytes);
}

void DaemonClientConnection::releaseInput(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        bytes = std::min(bytes, inputHeld_);
        inputHeld_ -= bytes;
    }
    budget_->releaseInput(bytes);
}

bool DaemonClientConnection::readingMustWait() const {
    std::lock_guard<std::mutex> lock(lock_);
    return readingMustWaitLocked();
}

bool DaemonClientConnection::readingMustWaitLocked() const {
    const auto& limits = budget_->limits();
    return outQueued_ > limits.clientOutputPauseBytes || inputHeld_ > limits.clientInputBytes ||
           static_cast<size_t>(std::max<int64_t>(requestsInFlight_, 0)) >= limits.clientRequests ||
           budget_->readingPaused();
}

void DaemonClientConnection::setReading(bool reading) {
    bool flush = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        reading_ = reading;
        if (!reading && !closed_ && !writing_ && !outPending_.empty()) writing_ = flush = true;
    }
    // On the connection's I/O thread already: what the lines' own answers left is written now.
    if (flush) writeNext();
}

void DaemonClientConnection::sendLine(std::string line) {
    queueLine(std::move(line), LineKind::Notification);
}

void DaemonClientConnection::releaseOutputLocked(size_t bytes) {
    bytes = std::min(bytes, outQueued_);
    outQueued_ -= bytes;
    budget_->releaseOutput(bytes);
}

void DaemonClientConnection::queueLine(std::string line, LineKind kind) {
    bool startWriter = false;
    bool overflow = false;
    bool failed = false;
    std::function<void()> totalOverflow;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (kind == LineKind::Reply && requestsInFlight_ > 0) --requestsInFlight_;
        if (closed_ || line.empty()) return;
        if (!writing_ && outPending_.empty() && requestsInFlight_ == 0 && !reading_) {
            // A lone reply goes out from this thread at once, which spares it a hop to the I/O
            // thread; while other requests of the client are under way (or its lines are being
            // read), replies gather for the I/O thread, which sends them together. The send never
            // blocks, and the descriptor cannot be closed meanwhile: that happens only after
            // `closed_` is set.
            const ssize_t n = ::send(fd_, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(line.size())) return;
            if (n > 0)
                line.erase(0, static_cast<size_t>(n));
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                failed = true;
        }
        if (failed) {
            // Closed below, outside the lock.
        } else if (outQueued_ + line.size() > budget_->limits().clientOutputBytes) {
            overflow = true;
        } else {
            outQueued_ += line.size();
            if (budget_->addOutput(line.size())) totalOverflow = onTotalOverflow_;
            if (outPending_.empty())
                outPending_ = std::move(line);
            else
                outPending_ += line;
            if (!writing_) writing_ = startWriter = true;
        }
    }
    if (overflow || failed) {
        close();
        return;
    }
    if (startWriter)
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->writeNext(); });
    if (totalOverflow) totalOverflow();
}

void DaemonClientConnection::writeNext() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closed_ || outPending_.empty()) {
            writing_ = false;
            return;
        }
        // Everything queued so far leaves in one write; lines queued meanwhile wait for the next.
        outInFlight_.swap(outPending_);
        outPending_.clear();
    }
    asio::async_write(socket_, asio::buffer(outInFlight_),
                      [self = shared_from_this()](const asio::error_code& ec, size_t) {
                          const size_t sent = self->outInFlight_.size();
                          self->outInFlight_.clear();
                          releaseIfLarge(self->outInFlight_);
                          {
                              std::lock_guard<std::mutex> lock(self->lock_);
                              self->releaseOutputLocked(sent);
                          }
                          if (ec) {
                              self->close();
                              return;
                          }
                          self->writeNext();
                      });
}

void DaemonClientConnection::startReading(std::weak_ptr<TrelDaemonServer> server) {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), server = std::move(server)] { self->readNext(server); });
}

void DaemonClientConnection::handLine(std::string_view raw,
                                      const std::weak_ptr<TrelDaemonServer>& server) {
    auto line = trimRequestLine(raw);
    if (!line) return;
    auto s = server.lock();
    if (!s) return;
    if (!requestLineCostWithin(*line)) {
        // A line whose request would take far more memory than any request needs is refused as
        // a line past the length limit is: the client is closed without a reply.
        close();
        return;
    }
    s->handleRequestLine(*line, shared_from_this());
}

void DaemonClientConnection::offloadLine(std::string line,
                                         const std::weak_ptr<TrelDaemonServer>& server) {
    const size_t bytes = line.size();
    holdInput(bytes);
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        backlog_.push_back(std::move(line));
        offloading_ = true;  // until the backlog has drained, whatever the reader last saw
        if (!parsing_) parsing_ = start = true;
    }
    if (!start) return;
    auto s = server.lock();
    if (!s) return;
    s->runOffTheReader([self = shared_from_this(), server] { self->parseBacklog(server); });
}

void DaemonClientConnection::parseBacklog(const std::weak_ptr<TrelDaemonServer>& server) {
    for (;;) {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (backlog_.empty() || closed_) {
                backlog_.clear();
                parsing_ = false;
                offloading_ = false;
                break;
            }
            line = std::move(backlog_.front());
            backlog_.pop_front();
        }
        handLine(line, server);
        const size_t bytes = line.size();
        std::string().swap(line);
        releaseInput(bytes);
        if (bytes > RETAINED_BUFFER_BYTES) trimFreedMemorySoon();
    }
}

void DaemonClientConnection::readNext(std::weak_ptr<TrelDaemonServer> server) {
    socket_.async_read_some(asio::buffer(readBuffer_.get(), READ_CHUNK_BYTES),
                            [self = shared_from_this(), server = std::move(server)](
                                const asio::error_code& ec, size_t n) mutable {
                                if (ec) {
                                    self->close();  // end of file, or the socket was shut down
                                    return;
                                }
                                self->handOn(self->readBuffer_.get(), n, std::move(server));
                            });
}

void DaemonClientConnection::handOn(const char* data, size_t n,
                                    std::weak_ptr<TrelDaemonServer> server) {
    setReading(true);
    bool offloading;
    {
        std::lock_guard<std::mutex> lock(lock_);
        offloading = offloading_;
    }
    const size_t heldBefore = framer_.pendingBytes();
    auto onLine = [&](std::string_view raw) {
        // Small lines are parsed here, as a hop would cost more than the parse; a long one goes
        // to a thread of its own, so it holds up no other client of this I/O thread, and the
        // lines after it follow it there to keep their order.
        if (!offloading && raw.size() <= INLINE_PARSE_BYTES) {
            handLine(raw, server);
        } else {
            offloading = true;
            offloadLine(std::string(raw), server);
        }
        // One read may carry thousands of requests: the client's limits hold from line to line.
        std::lock_guard<std::mutex> lock(lock_);
        return !closed_ && !readingMustWaitLocked();
    };
    const auto outcome = data ? framer_.feedUntil(data, n, onLine) : framer_.resume(onLine);
    setReading(false);
    if (outcome != LineFramer::Outcome::Held && heldBefore > RETAINED_BUFFER_BYTES &&
        framer_.releaseIfLarge())
        trimFreedMemorySoon();
    if (outcome == LineFramer::Outcome::TooLong || isClosed()) {
        close();
        return;
    }
    continueReading(std::move(server), outcome == LineFramer::Outcome::Held, RESUME_FIRST_DELAY);
}

void DaemonClientConnection::continueReading(std::weak_ptr<TrelDaemonServer> server, bool linesHeld,
                                             std::chrono::milliseconds delay) {
    bool wait;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closed_) return;
        wait = readingMustWaitLocked();
    }
    if (!wait && !linesHeld) {
        readNext(std::move(server));
        return;
    }
    if (!wait) {
        asio::post(socket_.get_executor(), [self = shared_from_this(), server = std::move(server)] {
            self->handOn(nullptr, 0, server);
        });
        return;
    }
    // The client holds as much as it may (or all clients do): its next lines wait, in the
    // socket, until replies have left or requests have ended. Looked at again shortly, then
    // less often.
    resumeTimer_.expires_after(delay);
    resumeTimer_.async_wait([self = shared_from_this(), server = std::move(server), linesHeld,
                             delay](const asio::error_code& ec) {
        if (ec) return;
        self->continueReading(server, linesHeld, std::min(delay * 2, RESUME_MAX_DELAY));
    });
}

void DaemonClientConnection::close() {
    std::function<void(int64_t)> onClose;
    std::function<void()> onOverflow;
    bool trim = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (closed_) return;
        closed_ = true;
        onClose = std::move(onClose_);
        onClose_ = nullptr;
        onOverflow = std::move(onTotalOverflow_);
        onTotalOverflow_ = nullptr;
        trim = outPending_.capacity() > RETAINED_BUFFER_BYTES;
        // What is in flight is released when its write ends.
        releaseOutputLocked(outPending_.size());
        std::string().swap(outPending_);
    }
    if (trim) trimFreedMemorySoon();
    // The descriptor stays open until the connection's I/O thread closes it below, so this cannot
    // reach another connection's socket; it wakes the reader and any write at once.
    ::shutdown(fd_, SHUT_RDWR);
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        asio::error_code ec;
        self->resumeTimer_.cancel();
        self->socket_.close(ec);
    });
    if (onClose) onClose(clientId_);
}

// ---- the server

struct TrelDaemonServer::Work {
    Work(ParsedRequest r, std::shared_ptr<DaemonClientConnection> c, double at, size_t bytes)
        : request(std::move(r)), conn(std::move(c)), enqueuedAt(at), heldBytes(bytes) {
        conn->holdInput(heldBytes);
    }
    ~Work() { conn->releaseInput(heldBytes); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    ParsedRequest request;
    std::shared_ptr<DaemonClientConnection> conn;
    double enqueuedAt = 0;
    size_t heldBytes = 0;  // counted against the client while the request is under way
    CancelToken token;     // lanes 1 and 3
    std::string key;       // lanes 1 and 3
    uint64_t epoch = 0;    // lane 1
};

std::shared_ptr<TrelDaemonServer> TrelDaemonServer::create(std::string socketPath,
                                                           int32_t parentPid,
                                                           DaemonServices services) {
    return std::shared_ptr<TrelDaemonServer>(
        new TrelDaemonServer(std::move(socketPath), parentPid, std::move(services)));
}

TrelDaemonServer::TrelDaemonServer(std::string socketPath, int32_t parentPid,
                                   DaemonServices services)
    : socketPath_(std::move(socketPath)),
      parentPid_(parentPid),
      startedAt_(now()),
      rawCapture_(std::move(services.rawCapture)),
      recording_(std::make_shared<RecordingBackend>(*services.chain)),
      screenStreams_(services.screenStreams),
      budget_(std::make_shared<MemoryBudget>(services.limits)),
      fastLane_(std::make_unique<FastLanePool>(services.fastLane)) {
    serialLanes_[LANE_INPUT] = platform::makeThreadQueue("trel-daemon.lane1.input");
    serialLanes_[LANE_CAPTURE] = platform::makeThreadQueue("trel-daemon.lane2.capture");
    serialLanes_[LANE_HEAVY] = platform::makeThreadQueue("trel-daemon.lane3.heavy");
    for (int i = 0; i < ioThreadCount(); ++i)
        ioLoops_.push_back(std::make_unique<asio::io_context>(1));
}

json TrelDaemonServer::readyFrame() const {
    json capabilities = json::array({"cgevent", "mmap_ring", "ax", "vision"});
    if (screenStreams_) capabilities.push_back("sck");
    return {{"jsonrpc", "2.0"},
            {"method", "daemon.ready"},
            {"params",
             {{"pid", ::getpid()},
              {"protocol", DAEMON_PROTOCOL_VERSION},
              {"platform", "darwin"},
              {"socket", socketPath_},
              {"lanes", json::array({LANE_FAST, LANE_INPUT, LANE_CAPTURE, LANE_HEAVY})},
              {"capabilities", std::move(capabilities)}}}};
}

bool TrelDaemonServer::start() {
    ::signal(SIGPIPE, SIG_IGN);
    // A path that is not UTF-8 could never be announced, so no client could find the daemon.
    if (!cli::serializeJSON(readyFrame())) return false;
    auto bound = bindListeningSocket(socketPath_);
    if (!bound) return false;
    listening_ = *bound;

    acceptor_ = std::make_unique<asio::local::stream_protocol::acceptor>(*ioLoops_[0]);
    asio::error_code ec;
    acceptor_->assign(asio::local::stream_protocol(), listening_.fd, ec);
    if (ec) {
        ::close(listening_.fd);
        removeSocketFile(socketPath_, listening_);
        return false;
    }
    acceptRetry_ = std::make_unique<asio::steady_timer>(acceptor_->get_executor());
    acceptNext();
    // The I/O threads run for the life of the process, which ends by _exit.
    for (auto& loop : ioLoops_) {
        auto* io = loop.get();
        keepLoopsRunning_.push_back(asio::make_work_guard(*io));
        std::thread([io] { io->run(); }).detach();
    }

    installParentMonitor();
    installSignalHandlers();
    installStdinWatchdog();
    cli::printJSONFlush(readyFrame());
    return true;
}

void TrelDaemonServer::acceptNext() {
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    auto& loop = *ioLoops_[nextLoop_++ % ioLoops_.size()];
    acceptor_->async_accept(
        asio::any_io_executor(loop.get_executor()),
        [weak](const asio::error_code& ec, asio::local::stream_protocol::socket socket) {
            auto self = weak.lock();
            if (!self || ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors, typically: try again shortly instead of spinning on a
                // listener that stays readable.
                self->acceptRetry_->expires_after(std::chrono::milliseconds(10));
                self->acceptRetry_->async_wait([weak](const asio::error_code& waitEc) {
                    if (waitEc) return;
                    if (auto s = weak.lock()) s->acceptNext();
                });
                return;
            }
            self->acceptClient(std::move(socket));
            self->acceptNext();
        });
}

void TrelDaemonServer::acceptClient(asio::local::stream_protocol::socket socket) {
    asio::error_code ec;
    if (!peerIsSameUser(socket.native_handle())) {
        socket.close(ec);
        return;
    }
    std::shared_ptr<DaemonClientConnection> conn;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (shuttingDown_) {
            socket.close(ec);
            return;
        }
        const int64_t id = nextClientId_++;
        conn = std::make_shared<DaemonClientConnection>(id, std::move(socket), budget_);
        clients_[id] = conn;
    }
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    conn->setOnTotalOverflow([weak] {
        if (auto self = weak.lock()) self->closeLargestBacklog();
    });
    conn->setOnClose([weak](int64_t id) {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<DaemonClientConnection> gone;  // released after the lock
        std::lock_guard<std::mutex> lock(self->stateLock_);
        if (auto it = self->clients_.find(id); it != self->clients_.end()) {
            gone = std::move(it->second);
            self->clients_.erase(it);
        }
    });
    conn->sendJSON(readyFrame());
    conn->startReading(weak);
}

namespace {

// The last resort of the lanes: anything stray becomes a failed result for its request, never
// the end of the process.
template <class Call>
BackendResult guarded(Call&& call) {
    try {
        return call();
    } catch (...) {
        return BackendResult::failure("unavailable", "Internal error");
    }
}

// Methods answered from the server's own state, with neither a wait nor a backend call: they
// are answered on the reader's thread, as a hop to the fast lane would only add to their time.
bool answeredAtOnce(const std::string& method) {
    return method == "ping" || method == "cancel" || method == "cancel_queued";
}

}  // namespace

void TrelDaemonServer::handleRequestLine(std::string_view line,
                                         const std::shared_ptr<DaemonClientConnection>& conn) {
    // The liveness probe, the commonest line of all, skips the parse and the reply object.
    if (auto pingId = plainPingId(line)) {
        conn->requestQueued();
        const double started = now();
        static const pid_t pid = ::getpid();
        const int64_t uptimeMs = std::llround(msSince(startedAt_));
        conn->sendReplyLine(pingReplyLine(*pingId, msSince(started), pid, uptimeMs));
        return;
    }
    auto parsed = parseRequestLine(line);
    if (!parsed) return;
    conn->requestQueued();
    if (parsed->lane == LANE_FAST && answeredAtOnce(parsed->method)) {
        const double started = now();
        BackendResult result = guarded([&] { return dispatchMethod(*parsed, *conn, nullptr); });
        conn->sendReply(parsed->id, LANE_FAST, msSince(started), result);
        return;
    }
    // What a parsed request costs beyond its line (the request object, its token, its work item),
    // and what its answer will take while it is built, where that is known when it is admitted:
    // a client that never reads its replies must not have thousands of large ones under way.
    constexpr size_t REQUEST_OVERHEAD_BYTES = 512;
    const size_t answerBytes = expectedAnswerBytes(parsed->method);
    auto work = std::make_shared<Work>(std::move(*parsed), conn, now(),
                                       line.size() + REQUEST_OVERHEAD_BYTES + answerBytes);
    const int lane = work->request.lane;
    if (lane == LANE_INPUT || lane == LANE_HEAVY) {
        work->token = std::make_shared<DaemonCancelToken>();
        // The request's time-out bounds it whole, its wait in the queue included.
        if (const auto& limit = work->request.timeoutMs; limit && *limit >= 1)
            work->token->setDeadline(work->enqueuedAt + static_cast<double>(*limit) / 1000.0);
        work->key = tokenKey(conn->clientId(), work->request.id);
        std::lock_guard<std::mutex> lock(stateLock_);
        if (lane == LANE_INPUT) {
            work->epoch = lane1Epoch_;
            lane1Tokens_[work->key] = work->token;
        } else {
            lane3Tokens_[work->key] = work->token;
        }
    }
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    auto run = [weak, work] {
        auto self = weak.lock();
        if (!self) return;
        switch (work->request.lane) {
            case LANE_INPUT:
                self->runInputLane(*work);
                break;
            case LANE_HEAVY:
                self->runHeavyLane(*work);
                break;
            default:
                self->runPlain(*work);
                break;
        }
    };
    if (lane == LANE_FAST)
        fastLane_->submit(std::move(run));
    else
        serialLanes_[lane]->async(std::move(run));
}

void TrelDaemonServer::runOffTheReader(std::function<void()> work) {
    fastLane_->submit(std::move(work));
}

void TrelDaemonServer::closeLargestBacklog() {
    std::vector<std::shared_ptr<DaemonClientConnection>> conns;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        conns.reserve(clients_.size());
        for (const auto& [id, conn] : clients_) conns.push_back(conn);
    }
    std::shared_ptr<DaemonClientConnection> largest;
    size_t most = 0;
    for (const auto& conn : conns) {
        const size_t queued = conn->queuedOutputBytes();
        if (queued > most) most = queued, largest = conn;
    }
    // The client that reads least gives way, so the others keep their replies.
    if (largest) largest->close();
}

void TrelDaemonServer::runInputLane(Work& work) {
    uint64_t epoch;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        epoch = lane1Epoch_;
    }
    const auto& req = work.request;
    if (epoch != work.epoch || work.token->isCancelled()) {
        releaseToken(lane1Tokens_, work);
        work.conn->sendQueueError(req.id, LANE_INPUT, msSince(work.enqueuedAt), "aborted",
                                  "Cancelled in queue");
        return;
    }
    if (req.timeoutMs && *req.timeoutMs >= 1 &&
        msSince(work.enqueuedAt) >= static_cast<double>(*req.timeoutMs)) {
        releaseToken(lane1Tokens_, work);
        work.conn->sendQueueError(req.id, LANE_INPUT, msSince(work.enqueuedAt), "timeout",
                                  "Timed out in Lane 1 queue");
        return;
    }
    const double started = now();
    BackendResult result = guarded([&] { return dispatchMethod(req, *work.conn, work.token); });
    const double ms = msSince(started);
    // Released before the reply leaves, so a cancel that follows the reply never finds it.
    releaseToken(lane1Tokens_, work);
    work.conn->sendReply(req.id, LANE_INPUT, ms, result);
}

void TrelDaemonServer::runHeavyLane(Work& work) {
    const auto& req = work.request;
    if (work.token->isCancelled()) {
        releaseToken(lane3Tokens_, work);
        work.conn->sendQueueError(req.id, LANE_HEAVY, msSince(work.enqueuedAt), "aborted",
                                  "Cancelled before start");
        return;
    }
    const double started = now();
    BackendResult result = guarded([&] { return dispatchMethod(req, *work.conn, work.token); });
    const double ms = msSince(started);
    releaseToken(lane3Tokens_, work);
    work.conn->sendReply(req.id, LANE_HEAVY, ms, result);
}

void TrelDaemonServer::runPlain(Work& work) {
    const auto& req = work.request;
    // The span list of a client that went is read for nobody: what its answer was counted for
    // is given back at once.
    if (req.method == "spans" && work.conn->isClosed()) {
        work.conn->sendReplyLine({});
        return;
    }
    const double started = now();
    BackendResult result = guarded([&] { return dispatchMethod(req, *work.conn, nullptr); });
    work.conn->sendReply(req.id, req.lane, msSince(started), result);
}

void TrelDaemonServer::releaseToken(std::unordered_map<std::string, CancelToken>& tokens,
                                    const Work& work) {
    // Only this request's own token: a later request of the same client under the same id keeps
    // its entry, so it can still be cancelled.
    std::lock_guard<std::mutex> lock(stateLock_);
    if (auto it = tokens.find(work.key); it != tokens.end() && it->second == work.token)
        tokens.erase(it);
}

BackendResult TrelDaemonServer::dispatchMethod(const ParsedRequest& request,
                                               const DaemonClientConnection& conn,
                                               const CancelToken& cancel) {
    const std::string& method = request.method;
    if (method == "ping") {
        static const pid_t pid = ::getpid();
        return BackendResult::success(
            {{"pong", true}, {"pid", pid}, {"uptimeMs", std::llround(msSince(startedAt_))}});
    }
    if (method == "cancel") return cancelRequest(request.params, conn);
    if (method == "cancel_queued") return cancelQueued();
    if (method == "spans") return spans();
    if (method == "watch_start") {
        auto displayId = intVal(member(request.params, "displayId"));
        if (displayId && (*displayId < 0 || *displayId > 0xFFFFFFFFll))
            return BackendResult::failure("invalid_params", "displayId is out of range");
        std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
        return rawCapture_->startWatch(
            displayId ? std::optional<uint32_t>(static_cast<uint32_t>(*displayId)) : std::nullopt,
            [weak](const json& event) {
                if (auto self = weak.lock()) self->broadcastWatchEvent(event);
            });
    }
    if (method == "watch_stop") return rawCapture_->stopWatch();
    return dispatchBackendMethod(*recording_, method, request.params, cancel);
}

void TrelDaemonServer::broadcastWatchEvent(const json& event) {
    std::vector<std::shared_ptr<DaemonClientConnection>> targets;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        targets.reserve(clients_.size());
        for (const auto& [id, conn] : clients_) targets.push_back(conn);
    }
    auto text =
        cli::serializeJSON({{"jsonrpc", "2.0"}, {"method", "watch.event"}, {"params", event}});
    if (!text) return;
    text->push_back('\n');
    for (const auto& conn : targets) conn->sendLine(*text);
}

BackendResult TrelDaemonServer::cancelRequest(const json& params,
                                              const DaemonClientConnection& conn) {
    auto target = RpcId::fromJSON(member(params, "targetId"));
    if (!target) return BackendResult::failure("invalid_params", "Missing targetId");
    const std::string key = tokenKey(conn.clientId(), *target);
    std::vector<CancelToken> found;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (auto it = lane3Tokens_.find(key); it != lane3Tokens_.end()) found.push_back(it->second);
        if (auto it = lane1Tokens_.find(key); it != lane1Tokens_.end()) found.push_back(it->second);
    }
    for (const auto& token : found) token->cancel();
    return BackendResult::success({{"cancelled", !found.empty()}, {"targetId", target->toJSON()}});
}

BackendResult TrelDaemonServer::cancelQueued() {
    std::vector<CancelToken> tokens;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        ++lane1Epoch_;
        tokens.reserve(lane1Tokens_.size());
        for (const auto& [key, token] : lane1Tokens_) tokens.push_back(token);
    }
    for (const auto& token : tokens) token->cancel();
    return BackendResult::success({{"cancelledCount", tokens.size()}});
}

size_t TrelDaemonServer::expectedAnswerBytes(std::string_view method) const {
    // A span's entry as it is built (its object's members) and then written out.
    constexpr size_t SPAN_ANSWER_BYTES = 1024;
    if (method == "spans") return recording_->recorder().count() * SPAN_ANSWER_BYTES;
    return 0;
}

BackendResult TrelDaemonServer::spans() const {
    auto spans = recording_->recorder().snapshot();
    json list = json::array();
    list.get_ref<json::array_t&>().reserve(spans.size());
    for (auto& span : spans) {
        // Whole milliseconds as integers from the start: the writer would otherwise copy the
        // whole list to print them without a fraction.
        json ms = span.ms;
        if (span.ms == std::trunc(span.ms) && std::fabs(span.ms) < 9007199254740992.0)
            ms = static_cast<int64_t>(span.ms);
        json entry = {{"trait", std::move(span.trait)},
                      {"method", std::move(span.method)},
                      {"ms", std::move(ms)},
                      {"ok", span.ok},
                      {"atMs", span.atMs}};
        if (span.reason) entry["reason"] = std::move(*span.reason);
        list.push_back(std::move(entry));
    }
    return BackendResult::success({{"spans", std::move(list)}});
}

void TrelDaemonServer::installParentMonitor() {
    const pid_t watched = parentPid_ > 1 ? parentPid_ : ::getppid();
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    auto timer = platform::TimerSource::create(platform::watcherQueue(), 1.0, 1.0, [weak, watched] {
        auto self = weak.lock();
        if (!self) return;
        if (::getppid() == 1) {
            self->shutdown(0);
            return;
        }
        // EPERM means the process exists but is not ours to signal: alive.
        if (watched > 1 && ::kill(watched, 0) != 0 && errno == ESRCH) self->shutdown(0);
    });
    {
        std::lock_guard<std::mutex> lock(retainedLock);
        daemonRetainedTimers.push_back(std::move(timer));
    }
    cli::setParentDeathCleanup([weak] {
        if (auto self = weak.lock()) self->cleanupFiles();
    });
}

void TrelDaemonServer::installSignalHandlers() {
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    for (int signo : {SIGTERM, SIGINT}) {
        ::signal(signo, SIG_IGN);
        auto source = platform::SignalSource::create(signo, platform::watcherQueue(), [weak] {
            if (auto self = weak.lock()) self->shutdown(0);
        });
        std::lock_guard<std::mutex> lock(retainedLock);
        daemonRetainedSignals.push_back(std::move(source));
    }
}

void TrelDaemonServer::installStdinWatchdog() {
    if (::isatty(STDIN_FILENO)) return;
    std::weak_ptr<TrelDaemonServer> weak = weak_from_this();
    // A thread of its own: it blocks in read for the life of the process, which must not cost a
    // thread of the shared pool the lanes run on.
    std::thread([weak] {
        char buffer[64];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) continue;
            if (n == 0) {
                if (auto self = weak.lock()) self->shutdown(0);
                return;
            }
            if (errno != EINTR) return;
        }
    }).detach();
}

void TrelDaemonServer::shutdown(int32_t exitCode) {
    std::vector<std::shared_ptr<DaemonClientConnection>> conns;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        if (shuttingDown_) return;
        shuttingDown_ = true;
        for (auto& [id, conn] : clients_) conns.push_back(std::move(conn));
        clients_.clear();
    }
    (void)rawCapture_->stopWatch();
    for (const auto& conn : conns) conn->close();
    if (acceptor_) {
        asio::post(acceptor_->get_executor(), [this] {
            asio::error_code ec;
            acceptor_->close(ec);
        });
    }
    removeSocketFile(socketPath_, listening_);
    rawCapture_->closeAndUnlinkFrameFile();
    ::_exit(exitCode);
}

void TrelDaemonServer::cleanupFiles() {
    removeSocketFile(socketPath_, listening_);
    rawCapture_->closeAndUnlinkFrameFile();
}

}  // namespace trel::daemon
