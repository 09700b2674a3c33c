#include "shell/interpreter.h"
#include "host/child_environment.h"

#include <cstdlib>
#include <new>
#include <optional>

#include "dos/dos_error.h"
#include "drives/drive_map.h"
#include "drives/folder_pins.h"
#include "drives/host_folder_walk.h"
#include "drives/resolution_hint.h"
#include "file_services/host_dos_files.h"
#include "host/start_gate.h"
#include "log/run_log.h"
#include "shell/builtins.h"
#include "shell/command_line.h"
#include "shell/output_buffer.h"
#include "shell/shell_context.h"

namespace cw {
namespace {

// The descriptor that a redirection names, or nullopt when it cannot be opened. The file
// goes through the drive map like any DOS file: created or emptied, never through a link.
// NUL gives no descriptor at all: what goes there is dropped without being written.
std::optional<UniqueFd> open_target(HostDosFiles& files, const std::string& target) {
  if (is_null_device(target)) return UniqueFd();
  try {
    return files.open_file(target, OpenMode::kWriteLines);
  } catch (const DosError&) {
    return std::nullopt;
  }
}

void run_parsed(const CommandLine& parsed, HostDosFiles& files, int standard_output,
                const ShellHooks& hooks, const ShellSettings& settings) {
  std::optional<UniqueFd> redirected;
  if (parsed.output_target) {
    redirected = open_target(files, *parsed.output_target);
    if (!redirected) {
      OutputBuffer(standard_output).line(" File creation error");
      return;
    }
  }
  OutputBuffer out(redirected ? redirected->get() : standard_output);
  if (parsed.command.empty()) return;
  const Builtin* builtin = find_builtin(parsed.command);
  if (!builtin) {
    out.line("Bad command or file name");
    return;
  }
  ShellContext context{files, out, hooks, settings};
  try {
    builtin->run(parsed.arguments, context);
  } catch (const DosError& error) {
    out.line(std::string(" ") + std::string(message_text(error.number())));
  }
}

// Opens every folder that the run starting this command pinned and compares it with the
// pin. False, after saying so, when one is not the folder the run began with (replaced by
// a link or another folder meanwhile) or cannot be found again: the command then acts on
// nothing at all.
bool verify_pinned_folders(HostTree& tree, const ChildEnvironment& handed, int standard_output) {
  // Set but empty is no text the run made: it refuses, as any other damage.
  if (!std::getenv(kPinVariable)) return true;
  std::string why;
  if (const std::optional<FolderPins> pins = FolderPins::parse(handed.pinned)) {
    tree.use_pins(*pins);
    try {
      tree.verify_pins();
      return true;
    } catch (const RefusedWay& refused) {
      why = refused.why();
    }
  } else {
    why = std::string("the folders that the run pinned (") + kPinVariable + ") cannot be read";
  }
  OutputBuffer(standard_output).line(" The run's folders changed; nothing is done");
  RunLog(STDERR_FILENO, handed.log_to_standard_error)
      .line(why + "; the command does nothing", LogPriority::kWarning);
  tell_run_command_did_nothing();
  return false;
}

}  // namespace

ShellSettings shell_settings_from_environment() {
  ShellSettings settings;
  const ChildEnvironment handed = ChildEnvironment::read();
  // Set but empty is no rule the run made: it is unreadable, as any other damage.
  if (std::getenv(kNewcomerRuleVariable)) {
    settings.newcomers = NewcomerRule::parse(handed.newcomer_rule);
    settings.newcomer_rule_unreadable = !settings.newcomers;
  }
  if (std::optional<std::shared_ptr<const HeldEntries>> held = held_entries_from_environment())
    settings.held = std::move(*held);
  else
    settings.held_entries_unreadable = true;
  settings.log_to_standard_error = handed.log_to_standard_error;
  settings.tally_fd = descriptor_from_environment(kTallyFdVariable);
  return settings;
}

void run_command_line(std::string_view line, int standard_output, const ShellHooks& hooks) {
  try {
    // What the environment says is read first: a command started ahead of its step does
    // this while the steps before it run, and touches nothing before its step says go.
    const ShellSettings settings = shell_settings_from_environment();
    const CommandLine parsed = parse_command_line(line);
    if (!wait_at_start_gate()) return;
    const DriveMap drives = DriveMap::from_environment();
    // One command resolves one or two paths: no directory on the way is worth an index.
    HostDosFiles files(drives, Lookups::kSingle);
    // The directories that the program starting this command has found already: each is
    // checked against the host before it is used.
    const ChildEnvironment handed = ChildEnvironment::read();
    if (!handed.resolved.empty()) files.tree().use_hints(ResolutionHints::parse(handed.resolved));
    if (!verify_pinned_folders(files.tree(), handed, standard_output)) return;
    run_parsed(parsed, files, standard_output, hooks, settings);
  } catch (const DosError& error) {
    OutputBuffer(standard_output)
        .line(std::string(" ") + std::string(message_text(error.number())));
  } catch (const std::bad_alloc&) {
    OutputBuffer(standard_output).line(" Insufficient memory");
  }
}

}  // namespace cw
