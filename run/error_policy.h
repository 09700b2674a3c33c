// The error policy: after every failure it decides whether the run goes on.
//
// Handling one failure takes ten steps, E1 to E10, which ErrorPolicy::handle_failure marks:
//
//   E1   hold the failure's error number and set the handling flag;
//   E2   form the number's error text, a blank and its decimal digits;
//   E3   look for that text in the tolerated list;
//   E4   found: the failure is tolerated; the held number goes back to 0, the flag is
//        cleared, and the failed step's successor runs next;
//   E5   not found: the fatal screen begins, light grey on black;
//   E6   the screen is cleared;
//   E7   "Something has gone terribly awry!" on row 1;
//   E8   "I gotta get outta here!" on row 2;
//   E9   the run waits for a key;
//   E10  the end of the run: every open file number is closed and the display restored.
//
// These are not steps of a phase: a failure during them is never handed to the policy
// again. It is reported on standard output with the step it happened in, and the run ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace cw {

class Console;
class DosFiles;
class Keyboard;
class LineOutput;

// Where a failure happened: the phase and the label of its step.
struct StepLocation {
  std::string_view phase;
  std::string_view step;
};

// Thrown when the run has ended (after the fatal screen, or after a failure while another
// was being handled); `cleaned_up` tells whether files were closed and the console restored.
struct RunEnded {
  bool cleaned_up = false;
};

// " 64 68 70 71 75 76 52 53 ": a failure is tolerated when its error text (a blank and
// the decimal digits) occurs anywhere in it. That makes 5, 6 and 7 tolerated as well,
// because " 5", " 6" and " 7" begin " 52", " 64" and " 70".
inline constexpr std::string_view kToleratedErrorList = " 64 68 70 71 75 76 52 53 ";

std::string error_text(int number);
bool is_tolerated(int number);

class ErrorPolicy {
 public:
  // `both_console`: standard input and standard output are both the console, so a user
  // can be asked to press a key after a failure during handling.
  ErrorPolicy(Console& console, DosFiles& files, LineOutput& standard_output, Keyboard& keyboard,
              bool both_console);

  // Returns when the failure is tolerated; otherwise shows the fatal screen, waits for a
  // key, ends the run and throws RunEnded.
  void handle_failure(int number, StepLocation where);

  // The end of the run: closes every open file number and restores the display.
  // Throws RunEnded when a failure here ends the run another way.
  void end_of_run();

  // Where the cause of a fatal screen is told in words; none when null. Tolerated failures
  // are not told here: most are the run's ordinary course (a directory that its tree
  // command has removed already, an entry kept by a guard, which the guard tells).
  void set_log(std::function<void(std::string_view)> log) { log_ = std::move(log); }

  int held_error() const { return held_error_; }
  bool handling() const { return handling_; }

 private:
  void show_fatal_screen();
  [[noreturn]] void fail_while_handling(int number, std::string_view where);

  Console& console_;
  DosFiles& files_;
  LineOutput& standard_output_;
  Keyboard& keyboard_;
  bool both_console_;
  int held_error_ = 0;
  bool handling_ = false;
  std::string handling_step_;  // the step whose failure is being handled
  std::function<void(std::string_view)> log_;
};

}  // namespace cw
