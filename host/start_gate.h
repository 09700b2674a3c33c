// A gate that a command started ahead of its turn waits at before it touches anything.
//
// The program may start a command before the step that runs it comes, so that the
// command's own start (loading, the C library's set-up, reading its environment) overlaps
// the work before it. Such a command is handed one end of a socket pair and waits there:
// it acts only once the program says "go" at the command's own step, and it ends without
// acting, saying and counting nothing, when the program's end is closed instead (the run stopped
// before that step came). So everything that a command does to files or to the screen
// happens at its own step, in the order of the steps, as if it had been started then.
#pragma once

#include "host/child_environment.h"
#include "host/unique_fd.h"

namespace cw {

// The program's side of one gate.
class StartGate {
 public:
  // A gate, or one that is not open() when the host gives no socket pair (no descriptor
  // left).
  static StartGate make();
  bool open() const { return program_end_.valid(); }
  // The end the command inherits (marked close-on-exec: see start_program()); whoever
  // starts the command takes it, and closes it once the command has started, so that only
  // the command holds it.
  int command_end() const { return command_end_.get(); }
  UniqueFd take_command_end() { return std::move(command_end_); }
  // Lets the command act. False when it can no longer hear it (it has ended).
  bool go();
  // Closes the gate: a command still waiting ends without acting.
  void close() { program_end_.reset(); }

 private:
  UniqueFd program_end_;
  UniqueFd command_end_;
};

// The command's side: true when no gate was handed on (the command was started at its
// step) or the program said "go"; false when the gate was closed, cannot be read, or a
// termination request came while it waited. The gate's descriptor is closed either way.
bool wait_at_start_gate();

}  // namespace cw
