// DELTREE /Y path: removes the named directory with everything below it, hidden and
// read-only entries included, without asking. "/Y" is required because the interpreter
// never asks anything: without it nothing is removed.
#include <optional>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "file_services/tree_removal.h"
#include "host/fd_line_output.h"
#include "log/run_log.h"
#include "safety/newcomer_rule.h"
#include "shell/builtins.h"

namespace cw {
namespace {

struct DeltreeArguments {
  bool confirmed = false;  // "/Y" given
  std::vector<std::string> paths;
};

DeltreeArguments split_arguments(const std::vector<std::string>& arguments) {
  DeltreeArguments split;
  for (const std::string& argument : arguments) {
    if (to_upper_ascii(argument) == "/Y")
      split.confirmed = true;
    else
      split.paths.push_back(argument);
  }
  return split;
}

// The named entry: its directory above, and its name in it. A path ending in "\" names
// its last directory, and only a directory.
struct NamedEntry {
  char drive = 'C';
  std::vector<std::string> above;
  std::string name;
  bool directory_only = false;
};

std::optional<NamedEntry> named_entry(std::string_view text, const DriveMap& drives) {
  DosPath path = make_absolute(text, PathForm::kShaped, Wildcards::kRefused,
                               [&drives](char letter) { return drives.is_mapped(letter); });
  const bool directory_only = path.name.empty();
  if (path.name.empty()) {
    if (path.directories.empty()) return std::nullopt;  // a drive's root
    path.name = std::move(path.directories.back());
    path.directories.pop_back();
  }
  return NamedEntry{path.drive, std::move(path.directories), std::move(path.name), directory_only};
}

void report(OutputBuffer& out, RemovalOutcome outcome) {
  switch (outcome) {
    case RemovalOutcome::kRemoved:
      return;
    case RemovalOutcome::kIncomplete:
      out.line(" Some entries could not be removed");
      return;
    case RemovalOutcome::kStopped:
      out.line(" The tree changed while it was being removed; stopped");
      return;
    case RemovalOutcome::kInterrupted:
      out.line(" Interrupted; some entries were not removed");
      return;
  }
}

// The rule that the program handed the command, with the directories that the record of
// the previous listing knows, read through drive C:'s root as the run pinned it. A record
// that cannot be found or is not the one the rule names knows none: every directory stays.
std::optional<NewcomerRule> newcomer_rule(ShellContext& context) {
  std::optional<NewcomerRule> rule = context.settings.newcomers;
  if (!rule || !rule->recorded_moment) return rule;
  StoredRecord stored;
  try {
    stored = read_listing_record(context.files.tree().directory('C', {}).fd.get());
  } catch (const DosError&) {
    // Drive C: cannot be reached: no directory is known.
  }
  rule->take_directories_of(std::move(stored));
  return rule;
}

void delete_tree(const NamedEntry& named, ShellContext& context) {
  HostTree& tree = context.files.tree();
  HostDirectory& above = tree.directory(named.drive, named.above);
  const IndexedEntry* entry = tree.find(above, named.name);
  if (!entry || (named.directory_only && entry->kind != EntryKind::kDirectory)) {
    context.out.line(" Path not found");
    return;
  }
  if (entry->kind == EntryKind::kSystem ||
      (entry->kind == EntryKind::kDirectory && !HostTree::may_enter(above, *entry))) {
    context.out.line(" Access denied");  // system entries are never removed or entered
    return;
  }
  // Made only when there is a log to write: a log that writes nowhere asks the host what
  // standard error is all the same.
  std::optional<RunLog> log;
  if (context.settings.log_to_standard_error) log.emplace(STDERR_FILENO, true);
  RunTally tally;
  const bool counted = context.settings.tally_fd >= 0;
  LoggedFileEvents events(log ? &*log : nullptr, counted ? &tally : nullptr);
  // The run that started this command removes the tree's own folder next, and says then
  // whether it stays.
  if (counted) events.leave_to_caller(above.host_path + "/" + entry->host_name);
  const bool told = counted || context.settings.log_to_standard_error;
  const TreeRemovalRules rules{
      newcomer_rule(context),   named.directory_only, context.hooks.before_entering,
      told ? &events : nullptr, above.host_path,      0,
      context.settings.held};
  const RemovalOutcome outcome =
      remove_directory_tree(above.fd.get(), above.device, entry->host_name, rules);
  // The program reads these counts from the start of the file after the command ends and
  // adds them to its summary. A failed write loses them from the summary only.
  if (counted) write_all_at(context.settings.tally_fd, tally.to_child_text(), 0);
  report(context.out, outcome);
}

}  // namespace

void run_deltree(const std::vector<std::string>& arguments, ShellContext& context) {
  const DeltreeArguments split = split_arguments(arguments);
  if (!split.confirmed) {
    context.out.line(" DELTREE removes nothing without /Y");
    return;
  }
  if (context.settings.newcomer_rule_unreadable) {
    context.out.line(" The rule for newcomers cannot be read; nothing is removed");
    return;
  }
  if (context.settings.held_entries_unreadable) {
    context.out.line(" The entries in use cannot be read; nothing is removed");
    return;
  }
  if (split.paths.size() != 1) {
    context.out.line(split.paths.empty() ? " Required parameter missing" : " Too many parameters");
    return;
  }
  std::optional<NamedEntry> named;
  try {
    named = named_entry(split.paths.front(), context.files.tree().drives());
    if (!named) {
      context.out.line(" Cannot remove the root directory");
      return;
    }
    delete_tree(*named, context);
  } catch (const DosError& error) {
    context.out.line(error.number() == err::kDeviceUnavailable ? " Invalid drive"
                                                               : " Path not found");
  }
}

}  // namespace cw
