// Delete-files for the plain names of a list of lines, carried out ahead of the steps
// that ask for them, side by side.
//
// Each line that is begun is decided (the one decision, at that moment) and deleted on
// another thread; the step of that line then finishes it and gets exactly what
// delete-files would have given it: the watcher told of the entry in the step's order, and
// the same DOS error raised. A line that is not begun is left to delete-files at its step.
#pragma once

#include <cstdint>
#include <string_view>

namespace cw {

class DeletionsAhead {
 public:
  virtual ~DeletionsAhead() = default;

  // Begins delete-files for `name`, the line numbered `line`. False when the line is not
  // begun: a name with wildcards, one that names no file that delete-files may match, one
  // that a line begun and not finished names already, or no room for more now.
  virtual bool begin(std::uint64_t line, std::string_view name) = 0;
  // At the step of a line begun: waits for it, then tells and raises what delete-files
  // would have.
  virtual void finish(std::uint64_t line) = 0;
  // Waits until no line is being worked on (before delete-files is called for a line that
  // was not begun, so that no two deletions meet); what was done waits for its step.
  virtual void quiet() = 0;
  // Begins nothing more, lets the lines under way finish, and tells the watcher what was
  // done for every line whose step will not come (a termination request, the end of the
  // run): only recorded entries that the decision let go were deleted.
  virtual void stop() = 0;
};

}  // namespace cw
