/*
 * Runs the whole check: examine() builds an Examiner, whose run() takes one look after another,
 * each adding its findings to the shared report_. The settings step records the temp directory
 * that later steps build on, so those steps are skipped when it cannot be known. The finished
 * report then answers whether the configuration works and whether a run may start.
 */
#include "check/check_report.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "check/examiner.h"
#include "phases/command_lines.h"
#include "phases/own_files.h"
#include "phases/settings_phase.h"

namespace cw::check {

Examiner::Examiner(const Inputs& inputs)
    : inputs_(inputs),
      drives_(DriveMap::from_environment_read_only()),
      files_(drives_),
      run_command_(files_.tree(), inputs.environment),
      log_(STDERR_FILENO, false),
      guards_(files_, run_command_, log_) {
  files_.look_up_now({kIndexFilePath, kSettingsFilePath});
}

Report Examiner::run() {
  look_at_drives();
  const bool settings_known = look_at_settings();
  look_at_interpreter();
  // Goes before the look at drive C:'s room, which uses the temp folder's host path found here.
  if (settings_known) look_at_temp_folder();
  if (settings_known) look_at_listing_line();
  look_at_minimum_age();
  look_at_drive_c_room();
  look_at_metrics();
  if (settings_known) look_at_purge();
  // Moves the report out, so an Examiner is good for one run.
  return std::move(report_);
}

void Examiner::look_at_listing_line() {
  if (const std::optional<std::string> problem = listing_line_problem(report_.temp_directory))
    add("listing command", Verdict::kProblem, listing_command_line(report_.temp_directory),
        *problem);
}

void Examiner::look_at_minimum_age() {
  const MinimumAge& age = guards_.minimum_age();
  // An unreadable age is reported before its seconds are looked at; a readable age of 0 adds no
  // item.
  if (!age.problem.empty())
    add("minimum age", Verdict::kProblem, std::string(kMinimumAgeVariable) + "=" + age.text,
        "no time span that can be read (" + age.problem + "; for example " + kMinimumAgeExamples +
            "): a run deletes nothing");
  else if (age.seconds > 0)
    add("minimum age", Verdict::kOk, age.text,
        "entries younger than that stay, also where the previous listing saw them");
}

bool Report::works() const {
  for (const ConfigItem& item : configuration)
    if (item.verdict == Verdict::kProblem) return false;
  return true;
}

bool Report::run_may_start() const {
  for (const ConfigItem& item : configuration)
    if (item.verdict == Verdict::kProblem && item.stops_every_run) return false;
  return true;
}

Report examine(const Inputs& inputs) { return Examiner(inputs).run(); }

std::string visible_bytes(const std::string& bytes) {
  if (bytes.empty()) return "(empty)";
  std::string text;
  // A byte-order mark at the start shows as nothing at all.
  const std::size_t start = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  // The mark's three bytes are spelled out here and skipped by the loop.
  if (start) text += "<EF><BB><BF>";
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      text += "<CR>";
    } else if (byte == '\n') {
      text += "<LF>";
    } else if (byte == '\t') {
      text += "<TAB>";
    } else if (byte == ' ' &&
               (i == 0 || i + 1 == bytes.size() || bytes[i + 1] == '\r' || bytes[i + 1] == '\n')) {
      // Only blanks at an end of the line are marked: "A B \r" becomes "A B<SP><CR>".
      text += "<SP>";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      text += hex;
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

}  // namespace cw::check
