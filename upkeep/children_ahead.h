// The children started ahead of their steps, in the order of their command lines, and how
// many may be at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/start_gate.h"

namespace cw {

struct ChildAhead {
  std::string command_line;
  pid_t pid = -1;
  StartGate gate;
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
  void add(ChildAhead child) { children_.push_back(std::move(child)); }
  // The first child waiting for `command_line`, taken out; nullopt when none does.
  std::optional<ChildAhead> take(std::string_view command_line);
  bool empty() const { return children_.empty(); }
  // Closes every gate, then waits for each child: none acts, none outlives this.
  void let_go();
  // No more are started until let_go().
  void refuse_more() { room_ = 0; }

 private:
  std::function<void(pid_t)> wait_;
  std::deque<ChildAhead> children_;
  std::optional<std::size_t> room_;
};

}  // namespace cw
