// What the DOS file services tell a watcher about each entry they delete or keep: the run's
// log says it with the host path in full, where the screen shows only DOS names.
#pragma once

#include <string_view>

namespace cw {

class FileEvents {
 public:
  virtual ~FileEvents() = default;
  virtual void deleted(std::string_view host_path) = 0;
  // An entry that a delete was asked for and that stays, and why.
  virtual void kept(std::string_view host_path, std::string_view why) = 0;
};

}  // namespace cw
