#include "phases/host_run_guards.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "dos/dos_error.h"
#include "dos/line_format.h"
#include "host/fd_stream.h"
#include "host/termination.h"
#include "phases/command_lines.h"
#include "phases/drive_room.h"
#include "phases/folder_admission.h"
#include "phases/held_for_purge.h"
#include "phases/own_files.h"
#include "phases/settings_fault.h"

namespace cw {

HostRunGuards::HostRunGuards(HostDosFiles& files, RunCommand& run_command, RunLog& log)
    : files_(files),
      run_command_(run_command),
      outcome_(log),
      file_events_(&log, &outcome_.tally()),
      minimum_age_(minimum_age_from_environment()),
      newcomer_guard_(files.tree(), log, minimum_age_) {
  // What each child counted joins the run's figures as soon as it has ended.
  run_command_.set_child_ended([this] { child_ended(); });
}

HostRunGuards::~HostRunGuards() { run_command_.set_child_ended(nullptr); }

void HostRunGuards::log(std::string_view line, LogEvent event) {
  switch (event) {
    case LogEvent::kWarning:
      outcome_.log().line(line, LogPriority::kWarning);
      return;
    case LogEvent::kSkippedLine:
      ++outcome_.tally().refused_lines;
      outcome_.log().line(line, LogPriority::kNotice);
      return;
    case LogEvent::kHeld:
      outcome_.tally().note_state(CleaningState::kHeld, "doubt");
      outcome_.log().line(line, LogPriority::kWarning);
      return;
    case LogEvent::kIndexUnreadable:
      outcome_.tally().note_state(CleaningState::kStopped, "index");
      break;
    case LogEvent::kIndexUncreatable:
      outcome_.tally().note_state(CleaningState::kStopped, "drive-c");
      break;
    case LogEvent::kRefusedFolder:
      outcome_.tally().note_state(CleaningState::kStopped, "refused-folder");
      break;
    case LogEvent::kNoListing:
      // A listing command that could not start was said already.
      if (listing_failure_said_) return;
      outcome_.tally().note_state(CleaningState::kStopped, "no-listing");
      break;
  }
  outcome_.log().line(line, LogPriority::kError);
}

ChildEnvironment HostRunGuards::child_environment(bool with_log) const {
  ChildEnvironment environment;
  environment.log_to_standard_error = with_log;
  environment.tally_fd = tally_fd_.valid() ? tally_fd_.get() : -1;
  return environment;
}

bool HostRunGuards::purge_acted() const {
  std::uint64_t kept = 0;
  for (const auto& [reason, count] : outcome_.tally().kept) kept += count;
  return tree_commands_ || outcome_.tally().deleted_files || outcome_.tally().deleted_trees ||
         outcome_.tally().bytes_freed || kept;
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
    if (listing && configuration_.listing_too_long) return;
    outcome_.stopping("path-too-long",
                      command_named(command_line) + " cannot be passed: its command " +
                          "line would be " + std::to_string(command_line.size()) +
                          " characters, over the " + std::to_string(kMaxCommandLine) +
                          " that a command line holds" + what);
    return;
  }
  outcome_.stopping(
      listing ? "listing-not-started" : "tree-not-started",
      command_named(command_line) + " could not start: " + described_error(error) + what);
}

void HostRunGuards::listing_ended() {
  tally_fd_.reset();
  run_command_.set_child_environment({});
}

void HostRunGuards::unexpected_end(std::string_view what) {
  outcome_.stopping("unexpected", "the run ended on an unexpected failure (" + std::string(what) +
                                      "); nothing more is done this run");
}

void HostRunGuards::child_ended() {
  const bool listing = is_listing_command(running_);
  // Only the purge's children are counted: the rebuild's ends after the question is asked.
  if (!listing) ++tree_commands_;
  if (!tally_fd_.valid()) return;
  const std::uint64_t did_nothing_before = outcome_.tally().commands_did_nothing;
  read_child_tally();
  if (outcome_.tally().commands_did_nothing == did_nothing_before) return;
  if (listing) listing_failure_said_ = true;
  outcome_.stopping("folders-changed", command_named(running_) +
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
  outcome_.tally().add_child_text(text);
  // The next command counts from nothing: the offset is shared with the children that
  // write at it.
  if (ftruncate(tally_fd_.get(), 0) == 0) lseek(tally_fd_.get(), 0, SEEK_SET);
}

void HostRunGuards::fatal(std::string_view line) {
  outcome_.stopping("fatal-screen", std::string(line));
}

void HostRunGuards::end_of_run(const TempFolder& folder) {
  // A request that came while the index was rebuilt (or before a purge that deleted
  // nothing) was never asked for by the purge pass.
  stop_requested();
  // What the index holds now: its whole lines, each one entry for the next run. Opened as
  // every own file is, so that a FIFO or a link planted under its name is never read.
  try {
    UniqueFd index = files_.open_file(kIndexFilePath, OpenMode::kReadLines);
    FdSource source(index.get());
    outcome_.tally().recorded = count_whole_lines(source);
  } catch (const DosError&) {
    // No index, or none that can be read: what it records is not known.
  }
  outcome_.write_metrics(folders_kept_from_metrics(folder));
  outcome_.end();
}

std::vector<FolderKeptApart> HostRunGuards::folders_kept_from_metrics(const TempFolder& folder) {
  std::vector<FolderKeptApart> apart;
  if (HostDirectory* root = files_.tree().root_if_reachable('C'))
    apart.push_back(
        {{root->device, root->inode}, "the root of drive C:, beside the run's own files"});
  if (folder.pinned)
    apart.push_back(
        {FolderIdentity::of(folder.pinned->identity), "the temp folder, which the run cleans"});
  return apart;
}

std::optional<std::string> HostRunGuards::admit_temp_folder(TempFolder& folder) {
  return cw::admit_temp_folder(files_.tree(), run_command_, folder);
}

bool HostRunGuards::stop_requested() {
  if (!termination_requested()) return false;
  outcome_.tally().note_state(CleaningState::kInterrupted, "terminated");
  return true;
}

void HostRunGuards::settings_known(const TempFolder& folder) {
  configuration_ = tell_configuration(files_, run_command_, minimum_age_, folder, outcome_);
}

void HostRunGuards::settings_unreadable(const SettingsFault& fault) {
  outcome_.stopping("settings", settings_fault_reason(fault, files_));
}

std::optional<std::string> HostRunGuards::begin_purge(const TempFolder& folder) {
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
  run_command_.set_child_environment(child_environment(outcome_.log().enabled()));
  PurgeRule purge = newcomer_guard_.rule_for_purge(folder);
  if (purge.refusal || !purge.rule) return purge.refusal;
  HeldForPurge held = gather_held_for_purge(folder.pinned->identity.device, outcome_.log());
  if (held.refusal) return held.refusal;
  held_fd_ = std::move(held.handed);
  ChildEnvironment environment = child_environment(outcome_.log().enabled());
  environment.newcomer_rule = purge.rule->text();
  environment.held_fd = held_fd_.valid() ? held_fd_.get() : -1;
  run_command_.set_child_environment(std::move(environment));
  files_.set_newcomer_rule(std::move(*purge.rule));
  files_.set_held_entries(std::move(held.held));
  return std::nullopt;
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
  run_command_.set_child_environment(child_environment(outcome_.log().enabled()));
}

void HostRunGuards::tell_drive_c_room(const TempFolder& folder) {
  // Said before the listing is written: a drive C: that cannot take it leaves an index cut
  // short or none, and the next run deletes only what that names. A drive that cannot be
  // written at all was said when the settings were known.
  HostDirectory* root = files_.tree().root_if_reachable('C');
  if (!root || configuration_.drive_c_unwritable) return;
  if (const std::optional<DriveCProblem> problem =
          drive_c_room_problem(root->fd.get(), files_.tree().drives().host_directory('C'),
                               folder.pinned ? folder.pinned->directory->fd.get() : -1,
                               {kIndexFileName, kListingFileName}))
    outcome_.stopping(problem->key, problem->words);
}

void HostRunGuards::listing_begins(const TempFolder& folder) {
  tell_drive_c_room(folder);
  newcomer_guard_.listing_begins(folder, purge_acted());
}

void HostRunGuards::index_about_to_be_created(const TempFolder& folder) {
  newcomer_guard_.keep_record(folder);
}

}  // namespace cw
