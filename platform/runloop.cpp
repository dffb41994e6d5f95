#include "platform/runloop.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace trel::platform {
namespace {

asio::thread_pool& pool() {
    // Deliberately never destroyed: a worker blocked in a read (stdin readers) must not hold
    // up the process's exit in a join.
    static asio::thread_pool* p =
        new asio::thread_pool(std::max(8u, std::thread::hardware_concurrency()));
    return *p;
}

std::chrono::steady_clock::duration seconds(double s) {
    if (!(s > 0)) return std::chrono::steady_clock::duration::zero();
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(s, 1e9)));
}

template <class Executor>
class ExecutorQueue final : public Queue {
  public:
    explicit ExecutorQueue(Executor ex) : ex_(std::move(ex)), any_(ex_) {}
    void async(std::function<void()> work) override { asio::post(ex_, std::move(work)); }
    void asyncAfter(double s, std::function<void()> work) override {
        auto timer = std::make_shared<asio::steady_timer>(ex_, seconds(s));
        timer->async_wait([timer, work = std::move(work)](const asio::error_code& ec) {
            if (!ec) work();
        });
    }
    void* executorHandle() override { return &any_; }

  private:
    Executor ex_;
    asio::any_io_executor any_;
};

using PoolQueue = ExecutorQueue<asio::thread_pool::executor_type>;
using StrandQueue = ExecutorQueue<asio::strand<asio::thread_pool::executor_type>>;

asio::any_io_executor executorOf(Queue& q) {
    return *static_cast<asio::any_io_executor*>(q.executorHandle());
}

}  // namespace

void Queue::sync(const std::function<void()>& work) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

Queue& globalQueue(QoS qos) {
    static PoolQueue* queues[5] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (auto& q : queues) q = new PoolQueue(pool().get_executor());
    });
    return *queues[static_cast<int>(qos)];
}

std::shared_ptr<Queue> makeSerialQueue(std::string, QoS) {
    return std::make_shared<StrandQueue>(asio::make_strand(pool().get_executor()));
}

std::shared_ptr<Queue> makeConcurrentQueue(std::string, QoS) {
    return std::make_shared<PoolQueue>(pool().get_executor());
}

namespace {

class ThreadQueue final : public Queue {
  public:
    ThreadQueue() : state_(std::make_shared<State>()), queue_(state_->io.get_executor()) {
        // The thread keeps the loop alive, so the queue may go away on its own thread.
        thread_ = std::thread([state = state_] { state->io.run(); });
    }
    ~ThreadQueue() override {
        state_->guard.reset();
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    void async(std::function<void()> work) override { queue_.async(std::move(work)); }
    void asyncAfter(double s, std::function<void()> work) override {
        queue_.asyncAfter(s, std::move(work));
    }
    void* executorHandle() override { return queue_.executorHandle(); }

  private:
    struct State {
        asio::io_context io{1};
        asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    };
    std::shared_ptr<State> state_;
    ExecutorQueue<asio::io_context::executor_type> queue_;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Queue> makeThreadQueue(std::string) {
    return std::make_shared<ThreadQueue>();
}

Queue& watcherQueue() {
    static ThreadQueue* q = new ThreadQueue();  // never destroyed: its thread runs until _exit
    return *q;
}

struct RunLoop::Impl {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    ExecutorQueue<asio::io_context::executor_type> queue{io.get_executor()};
};

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();  // never destroyed, as the platform's main loop
    return *loop;
}

void RunLoop::run() {
    impl_->io.restart();
    impl_->io.run();
}

RunLoop::RunResult RunLoop::runFor(double s, bool returnAfterSourceHandled) {
    auto& io = impl_->io;
    if (io.stopped()) io.restart();
    // A zero-time run handles what is ready now, as the platform's does; Asio's timed runs
    // return before looking when their deadline has already come.
    if (!(s > 0)) {
        size_t handled = returnAfterSourceHandled ? io.poll_one() : io.poll();
        if (handled > 0) return RunResult::HandledSource;
        return io.stopped() ? RunResult::Stopped : RunResult::TimedOut;
    }
    auto deadline = std::chrono::steady_clock::now() + seconds(s);
    if (returnAfterSourceHandled) {
        if (io.run_one_until(deadline) > 0) return RunResult::HandledSource;
        return io.stopped() ? RunResult::Stopped : RunResult::TimedOut;
    }
    io.run_until(deadline);
    if (io.stopped() && std::chrono::steady_clock::now() < deadline) return RunResult::Stopped;
    return RunResult::TimedOut;
}

void RunLoop::stop() {
    impl_->io.stop();
}
void RunLoop::perform(std::function<void()> work) {
    asio::post(impl_->io, std::move(work));
}
Queue& RunLoop::queue() {
    return impl_->queue;
}

namespace {

// Seconds of the steady clock, the time asio's timers wait in.
double steadySeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}
std::chrono::steady_clock::time_point steadyAt(double seconds) {
    using Steady = std::chrono::steady_clock;
    // Beyond what the clock holds (an interval of years, or infinite): never.
    if (!(seconds < std::chrono::duration<double>(Steady::duration::max()).count() / 2))
        return Steady::time_point::max();
    return Steady::time_point(std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds))));
}

class AsioTimer final : public TimerSource, public std::enable_shared_from_this<AsioTimer> {
  public:
    AsioTimer(asio::any_io_executor ex, double interval, std::function<void()> handler)
        : timer_(ex), interval_(interval), handler_(std::move(handler)) {}

    void start(double startAfter) {
        std::lock_guard<std::mutex> lock(m_);
        timer_.expires_after(seconds(startAfter));
        schedule_.emplace(steadySeconds(timer_.expiry()), interval_);
        arm();
    }
    void cancel() override {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        timer_.cancel();
    }
    ~AsioTimer() override = default;

  private:
    void arm() {
        std::weak_ptr<AsioTimer> weak = shared_from_this();
        timer_.async_wait([weak](const asio::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            {
                std::lock_guard<std::mutex> lock(self->m_);
                if (self->cancelled_) return;
                self->schedule_->fired(steadySeconds(std::chrono::steady_clock::now()));
            }
            self->handler_();
            std::lock_guard<std::mutex> lock(self->m_);
            if (self->cancelled_ || !(self->interval_ > 0)) return;
            self->timer_.expires_at(steadyAt(self->schedule_->due()));
            self->arm();
        });
    }

    std::mutex m_;
    asio::steady_timer timer_;
    double interval_;
    std::optional<RepeatSchedule> schedule_;
    std::function<void()> handler_;
    bool cancelled_ = false;
};

class AsioSignal final : public SignalSource, public std::enable_shared_from_this<AsioSignal> {
  public:
    AsioSignal(asio::any_io_executor ex, int signo, std::function<void()> handler)
        : set_(ex, signo), handler_(std::move(handler)) {}
    void start() {
        std::lock_guard<std::mutex> lock(m_);
        arm();
    }
    void cancel() override {
        std::lock_guard<std::mutex> lock(m_);
        cancelled_ = true;
        asio::error_code ec;
        set_.cancel(ec);
    }

  private:
    void arm() {
        std::weak_ptr<AsioSignal> weak = shared_from_this();
        set_.async_wait([weak](const asio::error_code& ec, int) {
            auto self = weak.lock();
            if (ec || !self) return;
            {
                std::lock_guard<std::mutex> lock(self->m_);
                if (self->cancelled_) return;
            }
            self->handler_();
            std::lock_guard<std::mutex> lock(self->m_);
            if (!self->cancelled_) self->arm();
        });
    }

    std::mutex m_;
    asio::signal_set set_;
    std::function<void()> handler_;
    bool cancelled_ = false;
};

}  // namespace

RepeatSchedule::RepeatSchedule(double firstDue, double interval)
    : first_(firstDue), interval_(interval) {}

double RepeatSchedule::due() const {
    return first_ + periods_ * interval_;
}

void RepeatSchedule::fired(double now) {
    if (!(interval_ > 0)) return;
    // A late firing stands for every period that came due by now; the next is the first after.
    // Counted from the first time, so the grid does not drift with the sums.
    periods_ += std::max(0.0, std::floor((now - due()) / interval_)) + 1;
}

std::shared_ptr<TimerSource> TimerSource::create(Queue& queue, double startAfter, double interval,
                                                 std::function<void()> handler) {
    auto t = std::make_shared<AsioTimer>(executorOf(queue), interval, std::move(handler));
    t->start(startAfter);
    return t;
}

std::shared_ptr<SignalSource> SignalSource::create(int signo, Queue& queue,
                                                   std::function<void()> handler) {
    auto s = std::make_shared<AsioSignal>(executorOf(queue), signo, std::move(handler));
    s->start();
    return s;
}

}  // namespace trel::platform
