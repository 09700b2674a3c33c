// One run of the program: the banner, the three phases, and the end of the run.
#pragma once

#include <string>

#include "dos/dos_version.h"
#include "dos/line_output.h"

namespace cw {

class Console;
class ErrorPolicy;

// The three phases that the run starts in order. Each runs its own numbered steps under
// the error policy; the folder that the settings name stays with the phases.
class RunPhases {
 public:
  virtual ~RunPhases() = default;
  virtual void settings(ErrorPolicy& policy) = 0;
  virtual void purge(ErrorPolicy& policy) = 0;
  virtual void rebuild_index(ErrorPolicy& policy) = 0;
};

// Before step 1: under DOS 2.0 writes "Requires DOS 2.10 or later" and returns false; under
// DOS 1 returns false without a word; otherwise returns true.
bool version_allows_run(DosVersion version, LineOutput& standard_output);

// The banner texts. Row 2 says what a run does, row 3 where to read more (the project has
// no web site, so the row that would name one points at the usage text instead).
inline constexpr const char* kTitleBar = "            Clearwarden 1.0             ";
inline constexpr const char* kNoticeLine = "Deletes what last run saw.";    // 26 characters
inline constexpr const char* kWebAddress = "For help: clearwarden --help";  // 28 characters

static_assert(std::char_traits<char>::length(kTitleBar) == 40);
static_assert(std::char_traits<char>::length(kNoticeLine) == 26);
static_assert(std::char_traits<char>::length(kWebAddress) == 28);

// Runs steps 1 to 21 of the run sequence. Returns normally, by RunEnded, or by passing on
// an exception that is no DOS failure; on every path the run has ended first: files closed
// and the console restored.
void run_sequence(Console& console, ErrorPolicy& policy, RunPhases& phases);

}  // namespace cw
