#pragma once
// The daemon server: the listening socket, client connections, the four lanes, the server's own
// methods and every way the process ends.
//
// Threads: socket I/O (accepting, reading and cutting request lines, writing) runs on the
// server's I/O threads, each connection on one of them; long lines are parsed off them; requests
// run on the lanes' own threads; the watchers run on the process's watcher thread and one stdin
// thread. Locks: the server's state lock and
// each connection's lock guard only their own fields and are never held together, nor across a
// backend call.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "daemon/chain/backend.h"
#include "daemon/chain/recording_backend.h"
#include "daemon/protocol/request.h"
#include "daemon/server/fast_lane.h"
#include "daemon/server/listen_socket.h"
#include "daemon/server/memory_budget.h"
#include "platform/runloop.h"

namespace trel::daemon {

inline constexpr int DAEMON_PROTOCOL_VERSION = 2;
// Lines longer than this are parsed off the I/O thread that read them.
inline constexpr size_t INLINE_PARSE_BYTES = size_t{16} << 10;

// What a daemon serves: the chain the recording layer wraps, and the capture service at its
// bottom (watch stream, frame file).
struct DaemonServices {
    std::shared_ptr<TrelBackend> chain;
    std::shared_ptr<RawCaptureBackend> rawCapture;
    // Whether the system offers screen streams ("sck" among the ready frame's capabilities).
    bool screenStreams = false;
    MemoryLimits limits = {};
    FastLanePool::Limits fastLane = {};
};

class TrelDaemonServer;

class DaemonClientConnection : public std::enable_shared_from_this<DaemonClientConnection> {
  public:
    using Socket = asio::local::stream_protocol::socket;

    // What the connection holds is counted in `budget`; past its limits the connection stops
    // reading, or is closed.
    DaemonClientConnection(int64_t clientId, Socket socket, std::shared_ptr<MemoryBudget> budget);
    ~DaemonClientConnection();
    int64_t clientId() const { return clientId_; }

    // Queues one line; lines leave in the order of the calls, never interleaved. Dropped when the
    // connection is closed or the object cannot be serialised. Any thread; never blocks.
    void sendJSON(const nlohmann::json& object);
    // A reply for `id`: when the result cannot be serialised the client gets an error reply for
    // that id instead. Any thread; never blocks.
    void sendReply(const RpcId& id, int lane, double ms, const BackendResult& result);
    // A reply already made into its line (newline included); it ends the request as sendReply.
    void sendReplyLine(std::string line);
    // A serialised line (with its newline). Any thread; never blocks.
    void sendLine(std::string line);
    // A request of this connection was queued; its reply (sendReply or sendQueueError) ends it.
    void requestQueued();
    // Bytes of request lines the connection holds (parsed requests under way), counted against
    // its limits and all clients' until released.
    void holdInput(size_t bytes);
    void releaseInput(size_t bytes);
    size_t queuedOutputBytes() const;
    // Whether the client's next lines wait in its socket: what it holds (or all clients hold)
    // has reached its limits.
    bool readingMustWait() const;
    void sendQueueError(const RpcId& id, int lane, double ms, std::string_view reason,
                        std::string_view message);
    // Idempotent, any thread: later writes are dropped, the socket is shut down both ways, the
    // close callback runs once.
    void close();
    bool isClosed() const;
    void setOnClose(std::function<void(int64_t)> onClose);
    // Called (outside every lock) when a line this connection queued takes all clients' unsent
    // output past its limit.
    void setOnTotalOverflow(std::function<void()> onOverflow);
    // Starts the reader: every non-blank line goes to the server's handleRequestLine.
    void startReading(std::weak_ptr<TrelDaemonServer> server);

  private:
    enum class LineKind { Notification, Reply };
    void queueLine(std::string line, LineKind kind);
    void releaseOutputLocked(size_t bytes);
    bool readingMustWaitLocked() const;
    void setReading(bool reading);
    void writeNext();
    void readNext(std::weak_ptr<TrelDaemonServer> server);
    // Hands on the complete lines of `data` (or, without data, those held back); reading goes on
    // once the client's limits allow.
    void handOn(const char* data, size_t n, std::weak_ptr<TrelDaemonServer> server);
    void continueReading(std::weak_ptr<TrelDaemonServer> server, bool linesHeld,
                         std::chrono::milliseconds delay);
    void handLine(std::string_view raw, const std::weak_ptr<TrelDaemonServer>& server);
    void offloadLine(std::string line, const std::weak_ptr<TrelDaemonServer>& server);
    void parseBacklog(const std::weak_ptr<TrelDaemonServer>& server);

    const int64_t clientId_;
    const std::shared_ptr<MemoryBudget> budget_;
    Socket socket_;
    const int fd_;

    mutable std::mutex lock_;
    bool closed_ = false;
    std::function<void(int64_t)> onClose_;
    std::function<void()> onTotalOverflow_;
    std::string outPending_;
    size_t outQueued_ = 0;  // pending and in flight
    size_t inputHeld_ = 0;  // lines waiting to be parsed and requests under way
    bool writing_ = false;
    int64_t requestsInFlight_ = 0;
    bool reading_ = false;     // lines of one read are being handed on
    bool offloading_ = false;  // lines go to the backlog until it has drained
    bool parsing_ = false;     // the backlog is being parsed
    std::deque<std::string> backlog_;

    // Touched only on the connection's I/O thread.
    asio::steady_timer resumeTimer_;
    std::string outInFlight_;
    LineFramer framer_;
    std::unique_ptr<char[]> readBuffer_;
};

class TrelDaemonServer : public std::enable_shared_from_this<TrelDaemonServer> {
  public:
    // Builds the recording layer over `services.chain`; binds nothing.
    static std::shared_ptr<TrelDaemonServer> create(std::string socketPath, int32_t parentPid,
                                                    DaemonServices services);

    // Binds and listens, starts accepting, installs the parent monitor, the signal sources and the
    // stdin watchdog, prints the ready frame on stdout. False when the socket cannot be set up.
    // Once, from the main thread.
    bool start();
    nlohmann::json readyFrame() const;
    // Stops the watch, closes every client, removes the socket and frame files and ends the
    // process with `exitCode`. Only the first call does anything; the others return at once.
    void shutdown(int32_t exitCode);
    // Removes the socket file and the frame file; touches no connection. Any thread.
    void cleanupFiles();

    // One line from a client: parsed and queued on its lane, never blocking. On the reader's
    // thread. ping, cancel and cancel_queued on the fast lane are answered here at once: they only
    // read and update the server's own state.
    void handleRequestLine(std::string_view line,
                           const std::shared_ptr<DaemonClientConnection>& conn);
    // The one result of a request, on the lane's thread.
    BackendResult dispatchMethod(const ParsedRequest& request, const DaemonClientConnection& conn,
                                 const CancelToken& cancel);
    // Work that must not hold up an I/O thread (parsing long lines); runs among the fast lane's
    // threads.
    void runOffTheReader(std::function<void()> work);

    const std::string& socketPath() const { return socketPath_; }

  private:
    struct Work;

    TrelDaemonServer(std::string socketPath, int32_t parentPid, DaemonServices services);
    void acceptNext();
    void acceptClient(asio::local::stream_protocol::socket socket);
    void installParentMonitor();
    void installSignalHandlers();
    void installStdinWatchdog();
    void runInputLane(Work& work);
    void runHeavyLane(Work& work);
    void runPlain(Work& work);
    void releaseToken(std::unordered_map<std::string, CancelToken>& tokens, const Work& work);
    void broadcastWatchEvent(const nlohmann::json& event);
    void closeLargestBacklog();
    BackendResult cancelRequest(const nlohmann::json& params, const DaemonClientConnection& conn);
    BackendResult cancelQueued();
    BackendResult spans() const;
    // The bytes a request's answer takes while it is built and sent, when known at admission.
    size_t expectedAnswerBytes(std::string_view method) const;

    const std::string socketPath_;
    const int32_t parentPid_;
    const double startedAt_;
    const std::shared_ptr<RawCaptureBackend> rawCapture_;
    const std::shared_ptr<RecordingBackend> recording_;
    const bool screenStreams_;
    const std::shared_ptr<MemoryBudget> budget_;

    // Each lane has threads of its own, so none can hold up another or the watchers: lane 0 a
    // pool that grows while its requests block, the serial lanes a thread each.
    std::unique_ptr<FastLanePool> fastLane_;
    std::shared_ptr<platform::Queue> serialLanes_[4];  // 1 to 3

    // One loop per I/O thread, so a ready socket's handler runs on the thread that saw it ready;
    // connections are dealt out to them in turn. The first also runs the acceptor.
    std::vector<std::unique_ptr<asio::io_context>> ioLoops_;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepLoopsRunning_;
    size_t nextLoop_ = 0;  // touched only by the acceptor
    std::unique_ptr<asio::local::stream_protocol::acceptor> acceptor_;
    std::unique_ptr<asio::steady_timer> acceptRetry_;
    ListeningSocket listening_;

    std::mutex stateLock_;
    int64_t nextClientId_ = 1;
    std::map<int64_t, std::shared_ptr<DaemonClientConnection>> clients_;
    std::unordered_map<std::string, CancelToken> lane3Tokens_;
    std::unordered_map<std::string, CancelToken> lane1Tokens_;
    uint64_t lane1Epoch_ = 0;
    bool shuttingDown_ = false;
};

// Keeps the running server alive for the life of the process.
extern std::shared_ptr<TrelDaemonServer> activeDaemonServer;

}  // namespace trel::daemon
