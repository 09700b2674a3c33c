// Commands started before the steps that run them, so that their start overlaps the work
// before them (see host/start_gate.h: each waits at a gate and acts only at its own step).
#pragma once

#include <string_view>

namespace cw {

class CommandsAhead {
 public:
  enum class Start {
    kStarted,     // a command waits for the step that runs this command line
    kNotThisOne,  // this command line is never started ahead (its step says why)
    kNoRoom,      // no more now: try the lines after it later, from this one on
  };
  virtual ~CommandsAhead() = default;
  // Starts `command_line` ahead of its step. The step that runs the same command line next
  // takes that command: its status and its output are the step's own.
  virtual Start start_ahead(std::string_view command_line) = 0;
  // The commands started ahead whose steps will not come end without acting.
  virtual void let_go() = 0;
};

}  // namespace cw
