// A few threads that run the tasks handed to them, side by side.
//
// Threads are started as tasks come in and no started thread is free, up to a bound, so a
// pool that is given one task costs one thread. Every thread is joined when the pool goes:
// none outlives its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cw {

class WorkPool {
 public:
  // A task must not throw: it has no caller to throw to.
  using Task = std::function<void()>;

  explicit WorkPool(unsigned max_threads) : max_threads_(max_threads) {}
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task`. False when no thread runs tasks and none can be started: the caller
  // then runs the task itself.
  bool submit(Task task);
  // Returns once every task handed in so far has finished.
  void wait();

 private:
  void work();

  const unsigned max_threads_;
  std::mutex mutex_;
  std::condition_variable has_work_;
  std::condition_variable all_done_;
  std::deque<Task> queue_;
  unsigned idle_ = 0;     // threads waiting for a task
  unsigned running_ = 0;  // tasks being run
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace cw
