// Removing a directory tree without recursion, links or other file systems.
//
// A walk keeps one directory open at a time (plus a short-lived second one while it
// reads or climbs), so neither the depth nor the width of a tree can exhaust the stack or
// the descriptors. Every step is relative to a descriptor: subdirectories are opened with
// O_NOFOLLOW | O_DIRECTORY, and the way back up is "..", checked against the identity that
// was recorded on the way down. It only ever unlinks.
//
// Once the top directory is entered and read, its subdirectories are removed side by side,
// each by a walk of its own on a pool of threads (bounded by the processors and by the
// descriptors still free); the top directory goes only after all of them have ended. Each
// walk takes every step and asks every question that a single walk does. The watcher and
// the hook are called one at a time, but the order of their calls varies from run to run.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/file_events.h"
#include "safety/held_entries.h"
#include "safety/newcomer_rule.h"

namespace cw {

// When walks side by side end differently, the removal is kStopped when one of them was
// stopped, else kInterrupted when one was interrupted, else kIncomplete when one left
// entries, else kRemoved.
enum class RemovalOutcome {
  kRemoved,      // the tree and the directory itself are gone
  kIncomplete,   // some entries stayed (refused by the host, another file system, ...)
  kStopped,      // a directory was moved out of the tree meanwhile: every walk stopped
  kInterrupted,  // a termination request stopped every walk
};

// Called with a subdirectory's host name just before the walk opens it.
using EnterHook = std::function<void(std::string_view host_name)>;

struct TreeRemovalRules {
  // When set, no entry born at or after the moment the rule names is removed or entered,
  // at any depth; the folders above such a newcomer stay, and the removal is incomplete.
  std::optional<NewcomerRule> newcomers;
  // A name given as a directory ("NAME"): when it is (or has meanwhile become) anything
  // but a directory, it is left alone instead of unlinked.
  bool directory_only = false;
  EnterHook before_entering;
  // Told of each entry that stays and why, and of the tree when it is gone; `parent_path`
  // is the host path of the directory that holds the tree.
  FileEvents* events = nullptr;
  std::string parent_path;
  // How many walks may go side by side: at most this many, or with 0 as many as there are
  // processors (at most 8); never more than the descriptors still free allow. 1 removes
  // the tree with one walk on the calling thread.
  unsigned threads = 0;
  // When set, no entry that a running process holds is removed or entered, at any depth;
  // the folders above it stay, and the removal is incomplete.
  std::shared_ptr<const HeldEntries> held;
};

// Removes `name`, a directory of the directory open at `parent_fd` whose file system is
// `device`, with everything below it. When `name` is (or has meanwhile become) anything
// but a directory, only that entry is unlinked (unless rules.directory_only); a directory
// on another file system, or the root of any mount (a bind mount too), is left alone.
RemovalOutcome remove_directory_tree(int parent_fd, dev_t device, std::string_view name,
                                     const TreeRemovalRules& rules);

}  // namespace cw
