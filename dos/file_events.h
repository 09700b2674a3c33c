// What the DOS file services tell a watcher about each entry they delete or keep: the run's
// log says it with the host path in full, where the screen shows only DOS names.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/keep_reason.h"

namespace cw {

class FileEvents {
 public:
  virtual ~FileEvents() = default;
  // An entry gone, and the bytes its files held (a tree: every file in it). A path that
  // ends in "/" is a directory.
  virtual void deleted(std::string_view host_path, std::uint64_t bytes) = 0;
  // An entry that a delete was asked for and that stays: why, as the tally counts it and in
  // the words of the log.
  virtual void kept(std::string_view host_path, KeepReason reason, std::string_view why) = 0;
  // Bytes of files removed from a tree that stays (entries inside it were kept).
  virtual void freed(std::uint64_t /*bytes*/) {}
};

}  // namespace cw
