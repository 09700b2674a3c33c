#include "phases/children_ahead.h"

#include <algorithm>
#include <thread>

#include "file_services/deletions_ahead_on_host.h"
#include "host/descriptor_room.h"
#include "host/process_room.h"

namespace cw {
namespace {

constexpr std::size_t kMostChildrenAtOnce = 4;
// Processes left to spare for the rest of the machine's work under the user's limit, and
// for the child of the step itself.
constexpr std::size_t kProcessesKeptFree = 16;

}  // namespace

std::size_t children_ahead_room() {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  std::size_t room = std::min(processors, kMostChildrenAtOnce) - 1;
  if (room == 0) return 0;
  // Each child ahead holds its gate, and takes a second descriptor while it starts.
  const std::size_t descriptors = free_descriptors();
  if (descriptors < kFewestDescriptorsAhead) return 0;
  room = std::min(room, (descriptors - kFewestDescriptorsAhead) / 2);
  const std::size_t processes = processes_to_spare();
  if (processes <= kProcessesKeptFree) return 0;
  return std::min(room, processes - kProcessesKeptFree);
}

bool ChildrenAhead::has_room() {
  if (!room_) room_ = children_ahead_room();
  return children_.size() < *room_;
}

void ChildrenAhead::start(std::string command_line, StartGate gate, std::function<pid_t()> start) {
  auto task = std::make_shared<std::packaged_task<pid_t()>>(std::move(start));
  ChildAhead child{std::move(command_line), std::move(gate), task->get_future()};
  if (!starter_) starter_ = std::make_unique<WorkPool>(1);
  if (!starter_->submit([task] { (*task)(); })) (*task)();
  children_.push_back(std::move(child));
}

std::optional<ChildAhead> ChildrenAhead::take(std::string_view command_line) {
  const auto found = std::find_if(children_.begin(), children_.end(), [&](const ChildAhead& c) {
    return c.command_line == command_line;
  });
  if (found == children_.end()) return std::nullopt;
  ChildAhead child = std::move(*found);
  children_.erase(found);
  return child;
}

void ChildrenAhead::let_go() {
  // A child that starts after its gate was closed finds it closed, and ends at once.
  for (ChildAhead& child : children_) child.gate.close();
  for (ChildAhead& child : children_) {
    const pid_t pid = child.started.get();
    if (pid > 0) wait_(pid);
  }
  children_.clear();
  room_.reset();
}

}  // namespace cw
