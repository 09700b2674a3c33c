#include "phases/run_command.h"

#include "host/environment_value.h"

#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "drives/folder_pins.h"
#include "drives/host_tree.h"
#include "drives/resolution_hint.h"
#include "drives/trusted_way.h"
#include "host/unique_fd.h"
#include "run/console.h"

namespace cw {

std::string comspec_dos_path(char* const* environment) {
  // No environment at all sets no COMSPEC (never the process's own).
  const char* comspec = environment ? environment_value(environment, "COMSPEC") : nullptr;
  return comspec ? comspec : kDefaultInterpreter;
}

RunCommand::RunCommand(Console& console, HostTree& tree, ProgramStarter starter,
                       char* const* environment, Hooks hooks)
    : console_(&console),
      tree_(tree),
      starter_(std::move(starter)),
      environment_(environment),
      hooks_(std::move(hooks)) {}

RunCommand::RunCommand(HostTree& tree, char* const* environment)
    : console_(nullptr), tree_(tree), environment_(environment) {}

std::string RunCommand::resolve_interpreter() {
  // Every failure to find the interpreter is a start failure, 5.
  try {
    const DriveMap& drives = tree_.drives();
    DosPath path =
        make_absolute(comspec_dos_path(environment_), PathForm::kShaped, Wildcards::kRefused,
                      [&drives](char letter) { return drives.is_mapped(letter); });
    HostDirectory& dir = tree_.directory(path.drive, path.directories);
    const IndexedEntry* entry = tree_.find(dir, path.name);
    if (!entry || entry->kind != EntryKind::kFile || entry->hidden)
      raise(err::kIllegalFunctionCall);
    return dir.host_path + "/" + entry->host_name;
  } catch (const DosError&) {
    raise(err::kIllegalFunctionCall);
  }
}

std::optional<std::string> RunCommand::interpreter_host_path() {
  try {
    return resolve_interpreter();
  } catch (const DosError&) {
    return std::nullopt;
  }
}

std::optional<std::string> RunCommand::interpreter_distrust() {
  const std::optional<std::string> interpreter = interpreter_host_path();
  if (!interpreter) return std::nullopt;
  return distrust_of(*interpreter);
}

std::optional<std::string> RunCommand::distrust_of(const std::string& interpreter) {
  // A way found trusted stays so: nobody but root and the runner can change what is on it.
  // So it is walked once, while the run holds few descriptors, and not again at each start.
  if (interpreter == trusted_) return std::nullopt;
  std::optional<std::string> why = untrusted_way(interpreter, geteuid());
  if (!why) trusted_ = interpreter;
  return why;
}

std::vector<std::string> RunCommand::environment_for(std::string_view command_line, int gate_fd) {
  // Every word that is an absolute DOS path ("X:\..."): the redirection target too.
  std::string hints;
  for (std::size_t start = 0; start < command_line.size();) {
    std::size_t end = command_line.find(' ', start);
    if (end == std::string_view::npos) end = command_line.size();
    const std::string_view word = command_line.substr(start, end - start);
    if (word.size() > 3 && word[1] == ':' && word[2] == '\\') {
      const std::string text = tree_.hints_for(word);
      if (!text.empty()) hints += (hints.empty() ? "" : ";") + text;
    }
    start = end + 1;
  }
  ChildEnvironment handed = child_environment_base_;
  handed.resolved = std::move(hints);
  handed.pinned = pins_;
  handed.gate_fd = gate_fd;
  // A part that is not set comes as "NAME": a string of that name in the program's own
  // environment never reaches the interpreter.
  std::vector<std::string> extra = handed.strings();

  auto name_of = [](std::string_view entry) {
    const std::size_t equals = entry.find('=');
    return entry.substr(0, equals == std::string_view::npos ? entry.size() : equals);
  };
  std::vector<std::string> merged;
  for (char* const* entry = environment_; entry && *entry; ++entry) {
    bool replaced = false;
    for (const std::string& added : extra) replaced |= name_of(added) == name_of(*entry);
    if (!replaced) merged.emplace_back(*entry);
  }
  for (std::string& added : extra)
    if (added.find('=') != std::string::npos) merged.push_back(std::move(added));
  return merged;
}

RunCommand::~RunCommand() { let_go(); }

void RunCommand::operator()(std::string_view command_line) {
  if (!fits_command_line(command_line)) raise(err::kIllegalFunctionCall);
  if (!console_) raise(err::kIllegalFunctionCall);
  if (ahead_) {
    if (std::optional<ChildAhead> child = ahead_->take(command_line)) {
      const pid_t pid = child->started.get();
      if (pid > 0) {
        run_child_ahead(*child, pid);
        return;
      }
      // It could not start ahead: it starts here, where a failure is said, and no more
      // start ahead.
      ahead_->refuse_more();
    }
  }
  try {
    start_and_wait(command_line);
  } catch (const DosError&) {
    if (!ahead_ || ahead_->empty()) throw;
    // The children waiting ahead may hold what this start lacks (processes, memory): they
    // go, and no more are started, before it is tried once more.
    let_go();
    ahead_->refuse_more();
    start_and_wait(command_line);
  }
}

void RunCommand::start_and_wait(std::string_view command_line) {
  child_environment_ = environment_for(command_line);
  child_pointers_.clear();
  for (std::string& entry : child_environment_) child_pointers_.push_back(entry.data());
  child_pointers_.push_back(nullptr);
  child_begins();
  try {
    // Asked at every start: a run never executes what another user may have put in the
    // interpreter's place, on the way to it, or behind a link to it.
    const std::string interpreter = resolve_interpreter();
    if (distrust_of(interpreter)) raise(err::kIllegalFunctionCall);
    starter_(interpreter, {"/C", std::string(command_line)}, child_pointers_.data());
  } catch (...) {
    child_done();  // whether the interpreter ran or failed to start
    throw;
  }
  child_done();
}

void RunCommand::child_begins() {
  console_->hand_over();
  if (hooks_.before_child) hooks_.before_child();
}

void RunCommand::child_done() {
  console_->take_back();
  if (hooks_.after_child) hooks_.after_child();
  if (child_ended_) child_ended_();
}

void RunCommand::run_child_ahead(ChildAhead& child, pid_t pid) {
  child_begins();
  // A child that has ended already (killed meanwhile) cannot hear it, and acts on nothing,
  // as a child killed at its step would.
  child.gate.go();
  ahead_->wait(pid);
  child_done();
}

void RunCommand::allow_children_ahead(ChildStarter start, std::function<void(pid_t)> wait,
                                      std::string own_interpreter) {
  let_go();
  start_child_ = std::move(start);
  own_interpreter_ = std::move(own_interpreter);
  ahead_ = std::make_unique<ChildrenAhead>(std::move(wait));
}

std::optional<std::string> RunCommand::interpreter_for_children_ahead() {
  const std::optional<std::string> interpreter = interpreter_host_path();
  if (!interpreter || distrust_of(*interpreter)) return std::nullopt;
  struct stat named {};
  struct stat own {};
  if (stat(interpreter->c_str(), &named) != 0 || stat(own_interpreter_.c_str(), &own) != 0 ||
      named.st_dev != own.st_dev || named.st_ino != own.st_ino)
    return std::nullopt;
  return interpreter;
}

CommandsAhead::Start RunCommand::start_ahead(std::string_view command_line) {
  if (!fits_command_line(command_line)) return Start::kNotThisOne;
  if (!console_ || !ahead_ || !ahead_->has_room()) return Start::kNoRoom;
  const std::optional<std::string> interpreter = interpreter_for_children_ahead();
  StartGate gate = StartGate::make();
  if (!interpreter || !gate.open()) {
    ahead_->refuse_more();
    return Start::kNoRoom;
  }
  // What the start needs is made here and handed to it whole: it runs on another thread.
  struct ChildStart {
    std::string interpreter;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    UniqueFd command_end;
  };
  auto start = std::make_shared<ChildStart>();
  start->interpreter = *interpreter;
  start->arguments = {"/C", std::string(command_line)};
  start->environment = environment_for(command_line, gate.command_end());
  start->command_end = gate.take_command_end();
  ahead_->start(std::string(command_line), std::move(gate), [this, start] {
    std::vector<char*> pointers;
    for (std::string& entry : start->environment) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    try {
      pid = start_child_(start->interpreter, start->arguments, pointers.data(),
                         start->command_end.get());
    } catch (...) {
      // Its step starts it, and says what fails then; nothing is thrown to a step or to
      // let_go() from here.
    }
    start->command_end.reset();  // only the child holds it now
    return pid;
  });
  return Start::kStarted;
}

void RunCommand::let_go() {
  if (ahead_) ahead_->let_go();
}

}  // namespace cw
