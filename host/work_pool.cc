/*
 * Runs queued tasks on threads started on demand. Queue, counters and thread list share one mutex,
 * which a worker releases while its task runs, so tasks overlap and may themselves submit more.
 */
#include "host/work_pool.h"

#include <system_error>
#include <utility>

namespace cw {

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  has_work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool WorkPool::submit(Task task) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ == 0 && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The host has no thread for it now; the threads already started take the task.
      if (threads_.empty()) {
        // The lock has been held since the push, so the last entry is still this task.
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  has_work_.notify_one();
  return true;
}

void WorkPool::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the last task may still be running.
  all_done_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    has_work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_;
    // Closing alone does not end a worker; tasks still queued are run first.
    if (queue_.empty()) return;  // closing, and nothing left to do
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) all_done_.notify_all();
  }
}

}  // namespace cw
