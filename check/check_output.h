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

// The report in `form`. Text forms show control bytes of host names as "?", so that a
// name cannot act on the terminal; JSON escapes them and writes bytes that are not UTF-8
// as U+FFFD.
std::string format_report(const Report& report, Form form);

// What the command line asks for: a form to report in, or an answer without a report.
struct CommandLine {
  Form form = Form::kText;
  // Set when the command line is answered without looking at anything: usage, version or
  // a usage error.
  std::optional<int> exit_status;
  std::string standard_output;
  std::string standard_error;
};

CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

// The exit status for a report: 0 when the configuration works, 1 when it does not.
int exit_status_of(const Report& report);

}  // namespace cw::check
