/*
 * Runs one command line through the interpreter: the call operator checks the length, hands the
 * console over, looks the interpreter up in the host tree and gives its host path to the starter
 * with "/C". The lookup is repeated at each call. Extra entries set beforehand replace inherited
 * ones of the same name for the calls that follow.
 */
#include "upkeep/run_command.h"

#include <cstring>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/host_tree.h"
#include "run/console.h"

namespace cw {

std::string comspec_dos_path(char* const* environment) {
  // The first match wins, and a bare "COMSPEC=" gives an empty path; the default needs the entry
  // to be absent.
  for (char* const* entry = environment; entry && *entry; ++entry)
    if (std::strncmp(*entry, "COMSPEC=", 8) == 0) return *entry + 8;
  return kDefaultInterpreter;
}

RunCommand::RunCommand(Console& console, HostTree& tree, ProgramStarter starter,
                       char* const* environment, Hooks hooks)
    : console_(console),
      tree_(tree),
      starter_(std::move(starter)),
      environment_(environment),
      hooks_(std::move(hooks)) {}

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

void RunCommand::set_extra_environment(std::vector<std::string> entries) {
  merged_.clear();
  merged_pointers_.clear();
  // With no extras the pointer list stays empty, which makes the call operator pass the inherited
  // environment instead.
  if (entries.empty()) return;
  // The name includes its "=", so "A=1" gives "A="; an entry without one gives an empty name, as
  // npos + 1 wraps to 0.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char* const* entry = environment_; entry && *entry; ++entry) {
    bool replaced = false;
    for (const std::string& extra : entries) replaced |= name_of(extra) == name_of(*entry);
    if (!replaced) merged_.emplace_back(*entry);
  }
  for (std::string& extra : entries) merged_.push_back(std::move(extra));
  // Pointers are taken only once the list is complete: growing it could move the strings and leave
  // earlier pointers dangling.
  for (std::string& entry : merged_) merged_pointers_.push_back(entry.data());
  merged_pointers_.push_back(nullptr);
}

void RunCommand::operator()(std::string_view command_line) {
  // Checked before the hand-over, so a refused line touches neither the console nor the hooks.
  if (command_line.size() > kMaxCommandLine) raise(err::kIllegalFunctionCall);
  console_.hand_over();
  if (hooks_.before_child) hooks_.before_child();
  auto take_back = [this] {
    console_.take_back();
    if (hooks_.after_child) hooks_.after_child();
  };
  try {
    // The lookup sits inside the try so that a missing interpreter also gets the console taken
    // back.
    starter_(resolve_interpreter(), {"/C", std::string(command_line)},
             merged_pointers_.empty() ? environment_ : merged_pointers_.data());
  } catch (...) {
    take_back();  // whether the interpreter ran or failed to start
    throw;
  }
  take_back();
}

}  // namespace cw
