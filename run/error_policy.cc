/*
 * Sorts failures into those the run may continue after and those that end it. A tolerated number
 * makes handle_failure return to its caller; any other draws the fatal screen, waits for a key,
 * closes the files, restores the console and throws RunEnded. While the handling flag is set, a
 * further failure takes a shorter path, which reports on standard output instead of drawing the
 * fatal screen.
 */
#include "run/error_policy.h"

#include <chrono>
#include <new>
#include <thread>

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "run/console.h"

namespace cw {

std::string error_text(int number) {
  // The leading blank ties a match to the start of a listed number: 4 gives " 4", which occurs
  // nowhere in the list, though 64 ends in 4.
  std::string text(1, ' ');
  text += std::to_string(number);
  return text;
}

bool is_tolerated(int number) {
  return kToleratedErrorList.find(error_text(number)) != std::string_view::npos;
}

ErrorPolicy::ErrorPolicy(Console& console, DosFiles& files, LineOutput& standard_output,
                         Keyboard& keyboard, bool both_console)
    : console_(console),
      files_(files),
      standard_output_(standard_output),
      keyboard_(keyboard),
      both_console_(both_console) {}

void ErrorPolicy::handle_failure(int number, StepLocation where) {
  if (handling_) fail_while_handling(number, where.step);
  // E1
  held_error_ = number;
  handling_ = true;
  handling_step_ = std::string(where.phase) + " step " + std::string(where.step);
  // Names the step under way, so that the handlers below can report where a failure struck.
  const char* at = "E2";
  try {
    const std::string text = error_text(number);  // E2
    at = "E3";
    if (kToleratedErrorList.find(text) != std::string_view::npos) {
      held_error_ = 0;  // E4
      handling_ = false;
      return;
    }
    at = "E5";
    // The fatal screen names no cause, so it is told here, before the wait for a key.
    if (log_)
      log_("stopped on the fatal screen: " + std::string(message_text(number)) + " (error " +
           std::to_string(number) + ") in " + handling_step_ + "; nothing more is done this run");
    show_fatal_screen();
  } catch (const DosError& failure) {
    fail_while_handling(failure.number(), at);
  } catch (const std::bad_alloc&) {
    fail_while_handling(err::kOutOfStringSpace, at);
  }
  end_of_run();  // E10
  throw RunEnded{true};
}

void ErrorPolicy::show_fatal_screen() {
  console_.colour(7, 0);                                     // E5
  console_.clear();                                          // E6
  console_.print_line("Something has gone terribly awry!");  // E7
  console_.print_line("I gotta get outta here!");            // E8
  console_.key_wait();                                       // E9
}

void ErrorPolicy::end_of_run() {
  try {
    files_.close_all();
  } catch (const DosError& failure) {
    if (handling_) fail_while_handling(failure.number(), "E10");
    // On an ordinary end a failed close is judged like a step's failure. If it is tolerated,
    // control comes back and the console is still restored below; if not, handle_failure throws
    // and the last line is not reached from here.
    handle_failure(failure.number(), {"run", "21"});
  }
  console_.restore();
}

void ErrorPolicy::fail_while_handling(int number, std::string_view where) {
  // A failure while another is handled is not handed to the policy again.
  std::string line(message_text(number));
  line += " in error handling step ";
  line += where;
  if (!handling_step_.empty()) line += " after a failure in " + handling_step_;
  line += "\r\n";
  standard_output_.write(line);
  standard_output_.flush();
  try {
    files_.close_all();
  } catch (const DosError&) {
    // Every number is freed all the same; nothing more can be reported.
  }
  if (both_console_) {
    standard_output_.write("Hit any key to return to system\r\n");
    standard_output_.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keyboard_.wait_for_key();
  }
  console_.restore();
  throw RunEnded{true};
}

}  // namespace cw
