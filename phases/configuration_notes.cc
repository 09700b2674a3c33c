#include "phases/configuration_notes.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "drives/host_folder_walk.h"
#include "phases/command_lines.h"
#include "phases/drive_room.h"
#include "phases/settings_line_hint.h"
#include "phases/settings_phase.h"

namespace cw {

namespace {

// First of all: the purge pass and the index rebuild both write there, and fail for this.
bool tell_drive_c(HostTree& tree, RunOutcome& outcome) {
  HostDirectory* root = tree.root_if_reachable('C');
  if (!root) return false;
  const std::optional<DriveCProblem> problem =
      drive_c_write_problem(root->fd.get(), tree.drives().host_directory('C'));
  if (!problem) return false;
  outcome.stopping(problem->key, problem->words);
  return true;
}

// One that cannot be read stops cleaning; one in force is told.
void tell_minimum_age(const MinimumAge& minimum_age, RunOutcome& outcome) {
  if (!minimum_age.problem.empty())
    outcome.stopping("min-age", std::string(kMinimumAgeVariable) + "=" + minimum_age.text +
                                    " is no time span that can be read (" + minimum_age.problem +
                                    "; for example " + kMinimumAgeExamples +
                                    "): nothing is deleted this run");
  else if (minimum_age.seconds > 0)
    outcome.log().line("entries younger than " + minimum_age.text + " (" + kMinimumAgeVariable +
                           ") stay, also where the previous listing saw them",
                       LogPriority::kInfo);
}

void tell_drive_mappings(const DriveMap& drives, RunLog& log) {
  if (!drives.default_drive_note().empty()) log.line(drives.default_drive_note());
  for (const std::string& ignored : drives.ignored_mappings()) log.line(ignored);
}

// What an editor or a host habit left in the settings line. Returns whether its listing
// command line is too long ever to be passed.
bool tell_settings_line(const std::string& temp_directory, RunOutcome& outcome) {
  RunLog& log = outcome.log();
  if (temp_directory.find('\n') != std::string::npos)
    log.line(
        "the settings line holds a line feed: its lines must end in CR LF, so the whole "
        "file was read as one line",
        LogPriority::kWarning);
  if (temp_directory.starts_with(kByteOrderMark))
    log.line(
        "the settings line begins with the byte-order mark that some editors write (the bytes "
        "EF BB BF): save the file without it",
        LogPriority::kWarning);
  if (const std::optional<std::string> hint = host_path_hint(temp_directory))
    log.line("the settings line " + temp_directory + " " + *hint, LogPriority::kWarning);
  const std::optional<std::string> too_long = listing_line_problem(temp_directory);
  if (too_long) outcome.stopping("path-too-long", *too_long);
  return too_long.has_value();
}

void tell_unmapped(char letter, RunOutcome& outcome) {
  outcome.stopping("configuration", std::string("drive ") + letter +
                                        ": is not mapped: set CLEARWARDEN_DRIVE_" + letter +
                                        " to the folder it stands for");
}

// Whether the settings line names a folder on a mapped drive that stands there: what is in
// the way when it does not. Returns false when the line names no drive that can be reached:
// nothing more is said of a folder that has no drive to stand on.
bool tell_folder_reachable(HostTree& tree, const std::string& temp_directory, RunOutcome& outcome) {
  const DriveMap& drives = tree.drives();
  char drive = 'C';
  std::vector<std::string> components;
  try {
    const DosPath path = make_absolute(temp_directory, PathForm::kShaped, Wildcards::kRefused,
                                       [&drives](char letter) { return drives.is_mapped(letter); });
    drive = path.drive;
    components = path.components();
  } catch (const DosError& failure) {
    if (failure.number() == err::kDeviceUnavailable && temp_directory.size() >= 2 &&
        temp_directory[1] == ':')
      tell_unmapped(to_upper_ascii(temp_directory[0]), outcome);
    else
      outcome.stopping("configuration", "the temp folder " + temp_directory +
                                            " is no DOS path that can be used (" +
                                            std::string(message_text(failure.number())) + ")");
    return false;
  }
  if (!drives.is_mapped(drive)) {
    tell_unmapped(drive, outcome);
    return false;
  }
  if (!tree.root_if_reachable(drive)) {
    outcome.stopping("configuration",
                     std::string("drive ") + drive + ": is mapped to " +
                         drives.host_directory(drive) +
                         ", which cannot be opened (missing, or not a readable folder)");
    return false;
  }
  try {
    tree.directory(drive, components);
  } catch (const NoFolderThere& none) {
    // "Does not exist" only when nothing stands there: else what does, and why it is no
    // folder a run may work in.
    const std::string where =
        " on drive " + std::string(1, drive) + ": (" + drives.host_directory(drive) + ")";
    outcome.stopping(
        "configuration",
        "the temp folder " + temp_directory +
            (none.missing() ? " does not exist" + where : where + " is no folder: " + none.why()) +
            ": there is nothing to delete or record");
  } catch (const DosError& failure) {
    outcome.stopping("configuration", "the temp folder " + temp_directory + " on drive " + drive +
                                          ": cannot be opened (" +
                                          described_error(failure.number()) +
                                          "): there is nothing to delete or record");
  }
  return true;
}

void tell_interpreter(RunCommand& run_command, RunOutcome& outcome) {
  const std::optional<std::string> interpreter = run_command.interpreter_host_path();
  if (!interpreter || access(interpreter->c_str(), X_OK) != 0)
    outcome.stopping("interpreter",
                     "the command interpreter that COMSPEC names cannot be found (without "
                     "COMSPEC, \\COMMAND.COM on drive C:): the temp folder can be neither listed "
                     "nor cleaned");
  else if (const std::optional<std::string> why = run_command.interpreter_distrust())
    outcome.stopping("interpreter-untrusted",
                     "the command interpreter " + *interpreter + " is not started: " + *why +
                         ": the temp folder can be neither listed nor cleaned");
}

}  // namespace

ConfigurationFindings tell_configuration(HostDosFiles& files, RunCommand& run_command,
                                         const MinimumAge& minimum_age, const TempFolder& folder,
                                         RunOutcome& outcome) {
  ConfigurationFindings found;
  found.drive_c_unwritable = tell_drive_c(files.tree(), outcome);
  tell_minimum_age(minimum_age, outcome);
  tell_drive_mappings(files.tree().drives(), outcome.log());
  found.listing_too_long = tell_settings_line(folder.dos_path, outcome);
  if (tell_folder_reachable(files.tree(), folder.dos_path, outcome))
    tell_interpreter(run_command, outcome);
  return found;
}

}  // namespace cw
