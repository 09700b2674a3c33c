#include "upkeep/children_ahead.h"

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
  for (ChildAhead& child : children_) child.gate.close();
  for (ChildAhead& child : children_) wait_(child.pid);
  children_.clear();
  room_.reset();
}

}  // namespace cw
