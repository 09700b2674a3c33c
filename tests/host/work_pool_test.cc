// The pool that the walks side by side run on: every task runs, on at most as many threads
// as it may start, side by side, and none is still running once wait() returns or the
// pool is gone.
#include "host/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace cw {
namespace {

using std::chrono::milliseconds;

// Tasks that write a slot each, with no lock of their own: the caller reads the slots only
// after the pool says that every task has finished (wait(), or the pool's end).
TEST(WorkPool, EveryTaskHasRunOnceWaitReturnsAndOnceThePoolIsGone) {
  constexpr int kTasks = 2000;
  for (const bool by_wait : {true, false}) {
    SCOPED_TRACE(by_wait ? "wait()" : "the pool's end");
    std::vector<int> slots(kTasks, 0);
    {
      WorkPool pool(4);
      for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(pool.submit([&slots, i] {
          // Long enough that tasks still run when the last one is taken from the queue.
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          slots[static_cast<std::size_t>(i)] += i + 1;
        }));
      if (by_wait) {
        pool.wait();
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(slots[static_cast<std::size_t>(i)], i + 1) << i;
      }
    }
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(slots[static_cast<std::size_t>(i)], i + 1) << i;
  }
}

// Tasks that wait until as many of them run at once as the pool may start threads: they
// all get there, and never more than that run at once.
TEST(WorkPool, RunsAsManyTasksSideBySideAsItsThreadsAndNoMore) {
  for (const unsigned threads : {1u, 2u, 5u}) {
    SCOPED_TRACE(threads);
    std::atomic<unsigned> running{0}, most{0}, reached{0};
    {
      WorkPool pool(threads);
      for (unsigned i = 0; i < 3 * threads; ++i) {
        ASSERT_TRUE(pool.submit([&] {
          const unsigned now = ++running;
          unsigned seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          // The first `threads` tasks wait (at most 10 s) for each other.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (most < threads && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
          if (most >= threads) ++reached;
          // Held a while longer, so that a thread too many would run its task beside them.
          std::this_thread::sleep_for(milliseconds(20));
          --running;
        }));
      }
      pool.wait();
    }
    EXPECT_EQ(most, threads);
    EXPECT_EQ(reached, 3 * threads);
  }
}

}  // namespace
}  // namespace cw
