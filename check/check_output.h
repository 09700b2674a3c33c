// The check's report as text for people, as problems only, and as JSON; and its command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_report.h"

namespace cw::check {

enum class Form {
  kText,   // the whole report for a person
  kQuiet,  // only the problems, one line each (for service managers' journals)
  kJson,   // one JSON object
};

// How the report is read.
struct Reading {
  Form form = Form::kText;
  // Asked by a unit before its run (--before-run): only a problem that keeps every run from
  // cleaning fails the check; the others are said as warnings.
  bool before_run = false;
  // The report goes to the journal (JOURNAL_STREAM names its descriptor): each line of the
  // text forms starts with its syslog priority, "<3>" for a problem that fails the check,
  // "<4>" for one that does not, "<5>" for a note, "<6>" for the rest.
  bool journal = false;
};

// The report as `reading` asks. Text forms show control bytes of host names as "?", so
// that a name cannot act on the terminal; JSON escapes them and writes bytes that are not
// UTF-8 as U+FFFD. The text ends with the verdict and, after every entry, the problems
// again, so that the last lines a terminal shows say why it does not work.
std::string format_report(const Report& report, const Reading& reading);

// What the command line asks for: a form to report in, or an answer without a report.
struct CommandLine {
  Form form = Form::kText;
  bool before_run = false;
  // Set when the command line is answered without looking at anything: usage, version or
  // a usage error.
  std::optional<int> exit_status;
  std::string standard_output;
  std::string standard_error;
};

CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

// The exit status for a report: 0 when the configuration works, 1 when it does not; with
// `before_run`, 1 only when a problem keeps every run from cleaning.
int exit_status_of(const Report& report, bool before_run = false);

}  // namespace cw::check
