// The run-command operation: one command line through the command interpreter.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/child_environment.h"
#include "phases/children_ahead.h"
#include "phases/command_lines.h"
#include "phases/commands_ahead.h"

namespace cw {

class Console;
class HostTree;

inline constexpr const char* kDefaultInterpreter = "\\COMMAND.COM";

// Starts a host program and waits for it; raises 7 (no memory) or 5 (any other failure).
using ProgramStarter =
    std::function<void(const std::string& host_path, const std::vector<std::string>& arguments,
                       char* const* environment)>;

// Starts a host program without waiting for it, handing it one descriptor more (see
// start_program()); returns its process id; raises as ProgramStarter does.
using ChildStarter =
    std::function<pid_t(const std::string& host_path, const std::vector<std::string>& arguments,
                        char* const* environment, int handed_fd)>;

// The interpreter's DOS path: the value of the first environment string that begins with
// exactly "COMSPEC=", or "\COMMAND.COM" when there is none.
std::string comspec_dos_path(char* const* environment);

class RunCommand : public CommandsAhead {
 public:
  // `before_child` runs just before the interpreter starts (to hand buffered output on),
  // `after_child` once it has ended or failed to start (to read again directories that it
  // may have changed).
  struct Hooks {
    std::function<void()> before_child;
    std::function<void()> after_child;
  };
  RunCommand(Console& console, HostTree& tree, ProgramStarter starter, char* const* environment,
             Hooks hooks);
  // One that only finds the interpreter, for a caller that has no screen to hand over and
  // starts nothing (the check): running a command line through it raises 5.
  RunCommand(HostTree& tree, char* const* environment);
  ~RunCommand() override;
  RunCommand(const RunCommand&) = delete;
  RunCommand& operator=(const RunCommand&) = delete;

  // Lets command lines be started ahead of their steps (see commands_ahead.h) when COMSPEC
  // names `own_interpreter`, the interpreter that waits at the gate: another one would act
  // as soon as it started.
  void allow_children_ahead(ChildStarter start, std::function<void(pid_t)> wait,
                            std::string own_interpreter);
  Start start_ahead(std::string_view command_line) override;
  void let_go() override;

  // Runs "/C " + command_line through the interpreter and waits for it, handing it the
  // directories that the tree has found on the command's absolute DOS paths (see
  // resolution_hint.h), so that it need not read them again. Raises 5 for a
  // command line over 124 characters (before anything happens) and for an interpreter that
  // cannot be found, started or trusted, 7 when there is too little memory to start it.
  void operator()(std::string_view command_line);

  // The host path of the interpreter that COMSPEC names, or nullopt when it names none.
  std::optional<std::string> interpreter_host_path();
  // Why the interpreter that COMSPEC names is not started although it is there: an entry on
  // the way to it that someone other than root and the user who runs may have put there
  // or changed (trusted_way.h). nullopt when it may be started, or when COMSPEC names none.
  std::optional<std::string> interpreter_distrust();

  // Called after `after_child` whenever a child has ended or failed to start: the guards
  // that own this operation take what the child counted (see HostRunGuards).
  void set_child_ended(std::function<void()> ended) { child_ended_ = std::move(ended); }
  // What every command from now on is handed (see host/child_environment.h) on top of a
  // copy of the environment, whose strings of the same names it replaces or removes; the
  // pins and the hints for its paths are added to it. Nothing by default.
  void set_child_environment(ChildEnvironment environment) {
    child_environment_base_ = std::move(environment);
  }
  // The folders that every command from now on must find as they are pinned (see
  // folder_pins.h), as FolderPins::text() gives them; empty for none.
  void set_pins(std::string text) { pins_ = std::move(text); }

 private:
  // The host path of the interpreter that COMSPEC names on the mapped drives; raises 5 when
  // it names no ordinary, visible file.
  std::string resolve_interpreter();
  // Why the interpreter at `interpreter` may not be started, or nullopt.
  std::optional<std::string> distrust_of(const std::string& interpreter);
  // The interpreter that may be started ahead (the own one, trusted), or nullopt.
  std::optional<std::string> interpreter_for_children_ahead();
  // Runs the command whose child `pid` was started ahead: it acts now, and is waited for.
  void run_child_ahead(ChildAhead& child, pid_t pid);
  // Starts the interpreter for `command_line` with its environment and waits for it.
  void start_and_wait(std::string_view command_line);
  // Around every child, started at its step or ahead: the screen goes to the child and
  // comes back, the hooks run, and whoever counts what children did hears it ended, once.
  void child_begins();
  void child_done();

  Console* console_;  // none when it starts nothing
  HostTree& tree_;
  ProgramStarter starter_;
  char* const* environment_;
  Hooks hooks_;
  std::function<void()> child_ended_;
  // The environment of the child for one command: the environment with the extra strings
  // and the hints, and pointers to its strings for the start.
  std::vector<std::string> environment_for(std::string_view command_line, int gate_fd = -1);

  ChildEnvironment child_environment_base_;
  std::string pins_;
  std::string trusted_;  // the interpreter whose way was found trusted
  std::vector<std::string> child_environment_;
  std::vector<char*> child_pointers_;

  ChildStarter start_child_;
  std::string own_interpreter_;
  std::unique_ptr<ChildrenAhead> ahead_;  // none unless allowed
};

}  // namespace cw
