#include "daemon/server/fast_lane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace trel::daemon {
namespace {

using namespace std::chrono_literals;
constexpr auto DEADLINE = 10s;

// Work items that block until released, counting how many run at once.
class Gate {
  public:
    std::function<void()> item() {
        return [this] {
            std::unique_lock<std::mutex> lock(m_);
            ++running_;
            most_ = std::max(most_, running_);
            cv_.notify_all();
            cv_.wait(lock, [&] { return open_; });
            --running_;
            ++done_;
            cv_.notify_all();
        };
    }
    bool awaitRunning(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, DEADLINE, [&] { return running_ >= n; });
    }
    bool awaitDone(int n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, DEADLINE, [&] { return done_ >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    int most() {
        std::lock_guard<std::mutex> lock(m_);
        return most_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int running_ = 0, most_ = 0, done_ = 0;
    bool open_ = false;
};

TEST(FastLanePoolTest, BlockedItemsRunTogetherUpToTheBound) {
    struct Case {
        size_t maxThreads;
        int items;
        int together;
    } cases[] = {{64, 40, 40}, {3, 5, 3}, {1, 4, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxThreads);
        Gate gate;
        {
            FastLanePool pool({c.maxThreads, 1, 10});
            for (int i = 0; i < c.items; ++i) pool.submit(gate.item());
            ASSERT_TRUE(gate.awaitRunning(c.together));
            EXPECT_LE(pool.threads(), c.maxThreads);
            gate.open();
            EXPECT_TRUE(gate.awaitDone(c.items));
        }
        EXPECT_EQ(gate.most(), c.together);
    }
}

TEST(FastLanePoolTest, IdleThreadsBeyondTheKeptOnesRetire) {
    Gate gate;
    FastLanePool pool({8, 2, 0.05});
    for (int i = 0; i < 6; ++i) pool.submit(gate.item());
    ASSERT_TRUE(gate.awaitRunning(6));
    EXPECT_EQ(pool.threads(), 6u);
    gate.open();
    ASSERT_TRUE(gate.awaitDone(6));
    const auto deadline = std::chrono::steady_clock::now() + DEADLINE;
    while (pool.threads() > 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(pool.threads(), 2u);
}

TEST(FastLanePoolTest, DestroyingThePoolRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        FastLanePool pool({2, 1, 10});
        for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace trel::daemon
