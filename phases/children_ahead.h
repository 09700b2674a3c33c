// The children started ahead of their steps, in the order of their command lines, and how
// many may be at once. Only the thread that owns it calls it; the starts themselves run on
// a thread of their own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/start_gate.h"
#include "host/work_pool.h"

namespace cw {

struct ChildAhead {
  std::string command_line;
  StartGate gate;
  // The child's process id once it has started, -1 when its start failed.
  std::future<pid_t> started;
};

// How many children may wait ahead at once: one less than the processors (at most 4), as
// far as the free descriptors (each holds one of the program's) and the processes the
// user may still start allow; 0 (one child at a time) with one processor, fewer than
// kFewestDescriptorsAhead free descriptors, or little room for processes.
std::size_t children_ahead_room();

class ChildrenAhead {
 public:
  // `wait` waits for a child to end.
  explicit ChildrenAhead(std::function<void(pid_t)> wait) : wait_(std::move(wait)) {}
  ~ChildrenAhead() { let_go(); }
  ChildrenAhead(const ChildrenAhead&) = delete;
  ChildrenAhead& operator=(const ChildrenAhead&) = delete;

  // Whether one more may be started now. The room is measured at the first ask after
  // let_go().
  bool has_room();
  // Starts a child with `start` on a thread of its own, so that the wait for its exec is
  // not the caller's; `start` returns its process id, or -1 when it cannot start. With no
  // thread to be had, it starts here and now.
  void start(std::string command_line, StartGate gate, std::function<pid_t()> start);
  // The first child waiting for `command_line`, taken out; nullopt when none does.
  std::optional<ChildAhead> take(std::string_view command_line);
  bool empty() const { return children_.empty(); }
  // Closes every gate, then waits for each child: none acts, none outlives this.
  void let_go();
  // No more are started until let_go().
  void refuse_more() { room_ = 0; }
  // Waits for the child `pid`, taken out, to end.
  void wait(pid_t pid) { wait_(pid); }

 private:
  std::function<void(pid_t)> wait_;
  std::deque<ChildAhead> children_;
  std::optional<std::size_t> room_;
  std::unique_ptr<WorkPool> starter_;  // one thread, made at the first start
};

}  // namespace cw
