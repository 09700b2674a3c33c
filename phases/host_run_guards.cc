#include "phases/host_run_guards.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/dos_error.h"
#include "dos/dos_name.h"
#include "dos/dos_path.h"
#include "dos/line_format.h"
#include "drives/host_folder_walk.h"
#include "host/fd_line_output.h"
#include "host/fd_stream.h"
#include "host/host_calls.h"
#include "host/termination.h"
#include "phases/command_lines.h"
#include "phases/drive_room.h"
#include "phases/held_for_purge.h"
#include "phases/own_files.h"
#include "phases/settings_fault.h"
#include "phases/settings_line_hint.h"
#include "phases/settings_phase.h"
#include "safety/directory_census.h"
#include "safety/minimum_age.h"
#include "safety/scope_guard.h"

namespace cw {

HostRunGuards::HostRunGuards(HostDosFiles& files, RunCommand& run_command, RunLog& log)
    : files_(files),
      run_command_(run_command),
      log_(log),
      minimum_age_(minimum_age_from_environment()) {
  // What each child counted joins the run's figures as soon as it has ended.
  run_command_.set_child_ended([this] { child_ended(); });
}

HostRunGuards::~HostRunGuards() { run_command_.set_child_ended(nullptr); }

void HostRunGuards::stopping(const std::string& key, const std::string& line) {
  tally_.note_state(CleaningState::kStopped, key);
  log_.line(line, LogPriority::kError);
}

void HostRunGuards::log(std::string_view line, LogEvent event) {
  switch (event) {
    case LogEvent::kWarning:
      log_.line(line, LogPriority::kWarning);
      return;
    case LogEvent::kSkippedLine:
      ++tally_.refused_lines;
      log_.line(line, LogPriority::kNotice);
      return;
    case LogEvent::kHeld:
      tally_.note_state(CleaningState::kHeld, "doubt");
      log_.line(line, LogPriority::kWarning);
      return;
    case LogEvent::kIndexUnreadable:
      tally_.note_state(CleaningState::kStopped, "index");
      break;
    case LogEvent::kIndexUncreatable:
      tally_.note_state(CleaningState::kStopped, "drive-c");
      break;
    case LogEvent::kRefusedFolder:
      tally_.note_state(CleaningState::kStopped, "refused-folder");
      break;
    case LogEvent::kNoListing:
      // A listing command that could not start was said already.
      if (listing_failure_said_) return;
      tally_.note_state(CleaningState::kStopped, "no-listing");
      break;
  }
  log_.line(line, LogPriority::kError);
}

ChildEnvironment HostRunGuards::child_environment(bool with_log) const {
  ChildEnvironment environment;
  environment.log_to_standard_error = with_log;
  environment.tally_fd = tally_fd_.valid() ? tally_fd_.get() : -1;
  return environment;
}

bool HostRunGuards::purge_acted() const {
  std::uint64_t kept = 0;
  for (const auto& [reason, count] : tally_.kept) kept += count;
  return tree_commands_ || tally_.deleted_files || tally_.deleted_trees || tally_.bytes_freed ||
         kept;
}

void HostRunGuards::run_command(std::string_view command_line) {
  running_ = command_line;
  const bool listing = is_listing_command(command_line);
  try {
    run_command_(command_line);
  } catch (const DosError& failure) {
    command_not_started(command_line, failure.number());
    if (listing) listing_ended();
    throw;
  }
  if (listing) listing_ended();
}

void HostRunGuards::command_not_started(std::string_view command_line, int error) {
  const bool listing = is_listing_command(command_line);
  const std::string what(what_is_lost_without(command_line));
  if (listing) listing_failure_said_ = true;
  if (!fits_command_line(command_line)) {
    // The listing's own was said as soon as the settings were known.
    if (listing && listing_too_long_said_) return;
    stopping("path-too-long", command_named(command_line) + " cannot be passed: its command " +
                                  "line would be " + std::to_string(command_line.size()) +
                                  " characters, over the " + std::to_string(kMaxCommandLine) +
                                  " that a command line holds" + what);
    return;
  }
  stopping(listing ? "listing-not-started" : "tree-not-started",
           command_named(command_line) + " could not start: " + described_error(error) + what);
}

void HostRunGuards::listing_ended() {
  tally_fd_.reset();
  run_command_.set_child_environment({});
}

void HostRunGuards::unexpected_end(std::string_view what) {
  stopping("unexpected", "the run ended on an unexpected failure (" + std::string(what) +
                             "); nothing more is done this run");
}

void HostRunGuards::child_ended() {
  const bool listing = is_listing_command(running_);
  // Only the purge's children are counted: the rebuild's ends after the question is asked.
  if (!listing) ++tree_commands_;
  if (!tally_fd_.valid()) return;
  const std::uint64_t did_nothing_before = tally_.commands_did_nothing;
  read_child_tally();
  if (tally_.commands_did_nothing == did_nothing_before) return;
  if (listing) listing_failure_said_ = true;
  stopping("folders-changed", command_named(running_) +
                                  " found the run's folders changed and acted on nothing" +
                                  std::string(what_is_lost_without(running_)));
}

void HostRunGuards::read_child_tally() {
  // A command writes its counts from the start of the file, a few short lines, which one
  // read takes in; a command that counted nothing left it empty.
  constexpr std::size_t kReadBytes = 4096;
  std::string text;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(had + kReadBytes);
    const ssize_t got =
        pread(tally_fd_.get(), text.data() + had, kReadBytes, static_cast<off_t>(had));
    text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < static_cast<ssize_t>(kReadBytes)) break;
  }
  if (text.empty()) return;
  tally_.add_child_text(text);
  // The next command counts from nothing: the offset is shared with the children that
  // write at it.
  if (ftruncate(tally_fd_.get(), 0) == 0) lseek(tally_fd_.get(), 0, SEEK_SET);
}

void HostRunGuards::fatal(std::string_view line) { stopping("fatal-screen", std::string(line)); }

void HostRunGuards::end_of_run() {
  // A request that came while the index was rebuilt (or before a purge that deleted
  // nothing) was never asked for by the purge pass.
  stop_requested();
  // What the index holds now: its whole lines, each one entry for the next run. Opened as
  // every own file is, so that a FIFO or a link planted under its name is never read.
  try {
    UniqueFd index = files_.open_file(kIndexFilePath, OpenMode::kReadLines);
    FdSource source(index.get());
    tally_.recorded = count_whole_lines(source);
  } catch (const DosError&) {
    // No index, or none that can be read: what it records is not known.
  }
  // Before the summary, so that a metrics file that cannot be written is said among the
  // run's warnings; its figures are the summary's.
  write_run_metrics(tally_, log_, folders_kept_from_metrics());
  const LogPriority priority = tally_.state == CleaningState::kStopped ? LogPriority::kError
                               : tally_.state == CleaningState::kDone  ? LogPriority::kInfo
                                                                       : LogPriority::kWarning;
  log_.end(summary_text(tally_), priority);
  const int result_fd = descriptor_from_environment(kResultFdVariable);
  if (result_fd >= 0) write_all(result_fd, result_text(tally_));
}

std::vector<FolderKeptApart> HostRunGuards::folders_kept_from_metrics() {
  std::vector<FolderKeptApart> apart;
  if (HostDirectory* root = drive_c_root())
    apart.push_back(
        {{root->device, root->inode}, "the root of drive C:, beside the run's own files"});
  if (pinned_)
    apart.push_back({{pinned_->identity.device, pinned_->identity.inode},
                     "the temp folder, which the run cleans"});
  return apart;
}

std::optional<std::string> HostRunGuards::temp_folder_refusal(const std::string& temp_directory) {
  // The temp folder may be a mount point of its own, or lie on one below its drive's root.
  files_.tree().cross_file_systems_on_way_to_folder(temp_directory);
  if (std::optional<std::string> why = cw::temp_folder_refusal(
          temp_directory, files_.tree(), run_command_.interpreter_host_path().value_or("")))
    return why;
  // The folder that the guard examined is the one the whole run works in: the tree keeps it
  // open, and every command started from here on must find these very folders.
  FolderPins pins;
  try {
    pinned_ = pin_temp_folder(files_.tree(), temp_directory, pins);
  } catch (const RefusedWay& refused) {
    return refused.why();
  } catch (const DosError& failure) {
    return cannot_find_out("what the folder is", failure.host_errno());
  }
  run_command_.set_pins(pins.text());
  return std::nullopt;
}

bool HostRunGuards::stop_requested() {
  if (!termination_requested()) return false;
  tally_.note_state(CleaningState::kInterrupted, "terminated");
  return true;
}

void HostRunGuards::settings_known(const std::string& temp_directory) {
  const DriveMap& drives = files_.tree().drives();
  // First: the purge pass and the index rebuild both write there, and fail for this reason.
  if (HostDirectory* root = drive_c_root()) {
    if (const std::optional<DriveCProblem> problem =
            drive_c_write_problem(root->fd.get(), drives.host_directory('C'))) {
      drive_c_unwritable_ = true;
      stopping(problem->key, problem->words);
    }
  }
  note_minimum_age();
  if (!drives.default_drive_note().empty()) log_.line(drives.default_drive_note());
  for (const std::string& ignored : drives.ignored_mappings()) log_.line(ignored);
  if (temp_directory.find('\n') != std::string::npos)
    log_.line(
        "the settings line holds a line feed: its lines must end in CR LF, so the whole "
        "file was read as one line",
        LogPriority::kWarning);
  if (temp_directory.starts_with(kByteOrderMark))
    log_.line(
        "the settings line begins with the byte-order mark that some editors write (the bytes "
        "EF BB BF): save the file without it",
        LogPriority::kWarning);
  if (const std::optional<std::string> hint = host_path_hint(temp_directory))
    log_.line("the settings line " + temp_directory + " " + *hint, LogPriority::kWarning);
  if (const std::optional<std::string> too_long = listing_line_problem(temp_directory)) {
    listing_too_long_said_ = true;
    stopping("path-too-long", *too_long);
  }
  char drive = 'C';
  std::vector<std::string> components;
  try {
    const DosPath path = make_absolute(temp_directory, PathForm::kShaped, Wildcards::kRefused,
                                       [&drives](char letter) { return drives.is_mapped(letter); });
    drive = path.drive;
    components = path.components();
  } catch (const DosError& failure) {
    if (failure.number() == err::kDeviceUnavailable && temp_directory.size() >= 2 &&
        temp_directory[1] == ':') {
      const char letter = to_upper_ascii(temp_directory[0]);
      stopping("configuration", std::string("drive ") + letter +
                                    ": is not mapped: set CLEARWARDEN_DRIVE_" + letter +
                                    " to the folder it stands for");
    } else {
      stopping("configuration", "the temp folder " + temp_directory +
                                    " is no DOS path that can be used (" +
                                    std::string(message_text(failure.number())) + ")");
    }
    return;
  }
  if (!drives.is_mapped(drive)) {
    stopping("configuration", std::string("drive ") + drive +
                                  ": is not mapped: set CLEARWARDEN_DRIVE_" + drive +
                                  " to the folder it stands for");
    return;
  }
  try {
    files_.tree().directory(drive, {});
  } catch (const DosError&) {
    stopping("configuration", std::string("drive ") + drive + ": is mapped to " +
                                  drives.host_directory(drive) +
                                  ", which cannot be opened (missing, or not a readable folder)");
    return;
  }
  try {
    files_.tree().directory(drive, components);
  } catch (const NoFolderThere& none) {
    // "Does not exist" only when nothing stands there: else what does, and why it is no
    // folder a run may work in.
    const std::string where =
        " on drive " + std::string(1, drive) + ": (" + drives.host_directory(drive) + ")";
    stopping("configuration", "the temp folder " + temp_directory +
                                  (none.missing() ? " does not exist" + where
                                                  : where + " is no folder: " + none.why()) +
                                  ": there is nothing to delete or record");
  } catch (const DosError& failure) {
    stopping("configuration", "the temp folder " + temp_directory + " on drive " + drive +
                                  ": cannot be opened (" + described_error(failure.number()) +
                                  "): there is nothing to delete or record");
  }
  const std::optional<std::string> interpreter = run_command_.interpreter_host_path();
  if (!interpreter || access(interpreter->c_str(), X_OK) != 0)
    stopping("interpreter",
             "the command interpreter that COMSPEC names cannot be found (without COMSPEC, "
             "\\COMMAND.COM on drive C:): the temp folder can be neither listed nor cleaned");
  else if (const std::optional<std::string> why = run_command_.interpreter_distrust())
    stopping("interpreter-untrusted", "the command interpreter " + *interpreter +
                                          " is not started: " + *why +
                                          ": the temp folder can be neither listed nor cleaned");
}

void HostRunGuards::note_minimum_age() {
  if (!minimum_age_.problem.empty())
    stopping("min-age", std::string(kMinimumAgeVariable) + "=" + minimum_age_.text +
                            " is no time span that can be read (" + minimum_age_.problem +
                            "; for example 90s, 30min, 12h, 2d or 1w): nothing is deleted "
                            "this run");
  else if (minimum_age_.seconds > 0)
    log_.line("entries younger than " + minimum_age_.text + " (" + kMinimumAgeVariable +
                  ") stay, also where the previous listing saw them",
              LogPriority::kInfo);
}

void HostRunGuards::settings_unreadable(const SettingsFault& fault) {
  stopping("settings", settings_fault_reason(fault, files_));
}

HostDirectory* HostRunGuards::drive_c_root() {
  try {
    return &files_.tree().directory('C', {});
  } catch (const DosError&) {
    return nullptr;
  }
}

std::optional<std::string> HostRunGuards::begin_purge(const std::string& temp_directory) {
  // What the purge deletes and keeps goes to the log, also from inside the trees that the
  // tree command removes.
  files_.set_events(&file_events_);
  // The settings phase's lookups kept directory streams open that the purge needs room for.
  files_.tree().release_scans();
  // Made only now, for the tree commands of the purge, so that a run that deletes nothing
  // holds no descriptor more. Without MFD_CLOEXEC: the tree command inherits it. A host
  // that cannot make it (no memfd, no descriptor left) gives a summary without what the
  // tree command counted.
  if (!tally_fd_.valid()) tally_fd_ = UniqueFd(memfd_create("clearwarden-tally", 0));
  run_command_.set_child_environment(child_environment(log_.enabled()));
  HostDirectory* root = drive_c_root();
  if (!root) return std::nullopt;  // no index to read either
  if (!minimum_age_.problem.empty())
    return std::string("the minimum age (") + kMinimumAgeVariable + ") cannot be read";
  StoredRecord stored = read_listing_record(root->fd.get());
  if (stored.state == RecordState::kMissing) {
    // Without a record nothing tells a recorded entry from a newcomer that took its name
    // (an index from a version that kept none, a record removed by a clean-up): doubt
    // keeps, and this run's listing is recorded with one.
    if (!files_.tree().find_now(*root, kIndexFileName)) return std::nullopt;  // a first run
    return std::string("there is no record of the previous listing (") + kListingRecordName +
           " on drive C:) beside the index: nothing tells the entries it names from newcomers "
           "that took their names";
  }
  if (stored.state == RecordState::kDamaged)
    return std::string("the record of the previous listing (") + kListingRecordName +
           " on drive C:) cannot be read";
  if (!pinned_)
    return "the temp folder " + temp_directory + " could not be found when the run began";
  const EntryStatus& identity = pinned_->identity;
  if (!stored.record.folder || !stored.record.folder->matches(identity))
    return "the temp folder " + pinned_->host_path +
           " is not the folder that the index was recorded for (the settings line or a drive "
           "mapping changed)";
  const bool knows_directories = !stored.record.first_format;
  NewcomerRule rule =
      newcomer_rule_of(std::move(stored.record), has_foreign_clock(pinned_->directory->fd.get()));
  if (is_ahead_of_clock(rule.listing_began))
    return std::string(
        "the previous listing began later than this machine's clock reads now (the clock was "
        "set back since, across a restart): times cannot tell a newcomer from an entry it "
        "recorded");
  tell_clock_step(*rule.recorded_moment, rule.listing_began);
  if (minimum_age_.seconds > 0) {
    timespec since = host_clock(CLOCK_REALTIME);
    since.tv_sec -= static_cast<time_t>(minimum_age_.seconds);
    rule.young_since = since;
  }
  if (!knows_directories)
    log_.line(std::string("the record of the previous listing (") + kListingRecordName +
                  ") names no directories (an earlier version wrote it): every directory "
                  "that the index names stays whole this run",
              LogPriority::kNotice);
  HeldForPurge held = gather_held_for_purge(identity.device, log_);
  if (held.refusal) return held.refusal;
  held_fd_ = std::move(held.handed);
  ChildEnvironment environment = child_environment(log_.enabled());
  environment.newcomer_rule = rule.text();
  environment.held_fd = held_fd_.valid() ? held_fd_.get() : -1;
  run_command_.set_child_environment(std::move(environment));
  files_.set_newcomer_rule(std::move(rule));
  files_.set_held_entries(std::move(held.held));
  return std::nullopt;
}

void HostRunGuards::tell_clock_step(const timespec& recorded, const timespec& moment) {
  if (recorded.tv_sec == moment.tv_sec && recorded.tv_nsec == moment.tv_nsec) return;
  const long long seconds = static_cast<long long>(recorded.tv_sec - moment.tv_sec) +
                            (recorded.tv_nsec > moment.tv_nsec ? 1 : 0);
  log_.line("the clock was set back by up to " + std::to_string(seconds) +
                " s since the previous listing began: entries born since count from that "
                "much earlier",
            LogPriority::kNotice);
}

void HostRunGuards::purge_ended() {
  // Every tree command has ended and been counted. The listing command still writes to the
  // log and tells through the tally whether it acted on anything; listing_ended() closes it.
  files_.set_events(nullptr);
  files_.set_newcomer_rule(std::nullopt);
  // The rebuild needs descriptors that lookups of the purge kept open (ulimit -n 16).
  files_.tree().release_scans();
  files_.set_held_entries(nullptr);
  held_fd_.reset();
  run_command_.set_child_environment(child_environment(log_.enabled()));
}

void HostRunGuards::listing_begins(const std::string&) {
  // Said before the listing is written: a drive C: that cannot take it leaves an index cut
  // short or none, and the next run deletes only what that names. A drive that cannot be
  // written at all was said when the settings were known.
  HostDirectory* root = drive_c_root();
  if (root && !drive_c_unwritable_) {
    if (const std::optional<DriveCProblem> problem = drive_c_room_problem(
            root->fd.get(), files_.tree().drives().host_directory('C'),
            pinned_ ? pinned_->directory->fd.get() : -1, {kIndexFileName, kListingFileName}))
      stopping(problem->key, problem->words);
  }
  ListingRecord record;
  std::optional<EntryStatus> identity;
  if (pinned_) identity = status_of(pinned_->directory->fd.get(), "");
  if (purge_acted()) wait_past_changes_made_so_far();
  // Without a folder to list there is no clock of its own to go by: whole seconds, then.
  record.listing_began = listing_moment_now(identity.value_or(EntryStatus{}));
  record.boot = boot_clock_now();
  if (identity) record.folder = FolderIdentity{identity->device, identity->inode};
  pending_record_ = std::move(record);
}

void HostRunGuards::index_about_to_be_created() {
  if (!pending_record_) return;
  ListingRecord record = std::move(*pending_record_);
  pending_record_.reset();
  HostDirectory* root = drive_c_root();
  if (!root) return;
  // Only while no index exists: a record beside an index of another listing would give
  // that index's names a moment that is not theirs.
  if (files_.tree().find_now(*root, kIndexFileName)) return;
  take_census(record);
  if (!write_listing_record(root->fd.get(), record))
    log_.line(
        "the record of this listing could not be written on drive C:; the next run goes "
        "by the one before",
        LogPriority::kWarning);
}

void HostRunGuards::take_census(ListingRecord& record) {
  if (!pinned_ || !record.folder) return;  // nothing listed: no directory is known
  // A clock set back while the listing ran moves the moment back for the census too.
  const timespec moment = moment_after_clock_steps(record.listing_began, record.boot);
  DirectoryCensus census =
      take_directory_census(pinned_->directory->fd.get(), pinned_->identity.device, moment);
  if (!census.complete)
    log_.line("some directories of " + pinned_->host_path +
                  " could not be looked at after the listing (the host refused, or they "
                  "moved): the next run keeps them whole",
              LogPriority::kNotice);
  record.directories = std::move(census.known);
}

}  // namespace cw
