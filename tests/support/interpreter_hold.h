// An interpreter stand-in that holds the run that starts it: drive C:'s HOLD.COM, a shell
// script that the program starts as its interpreter (COMSPEC=C:\HOLD.COM) and that waits
// until its test releases it, or its deadline passes. Every start of it leaves its process
// id behind, so that the test ends each one it made (the program's children outlive the
// test process when it is in a terminal of its own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

namespace cw::test {

class InterpreterHold {
 public:
  struct Options {
    // Ignores the requests INT, TERM, HUP and QUIT, as an interpreter in the middle of a
    // step may.
    bool ignores_requests = false;
    // Where set, each start writes there the process id of the program that started it.
    std::filesystem::path program_pid_file;
    // A stand-in gives up waiting after this long (at least), so that none waits for ever.
    std::chrono::seconds deadline{60};
  };

  // Writes the stand-in as `drive_root`/HOLD.COM; it waits for `drive_root`/GO.
  explicit InterpreterHold(const std::filesystem::path& drive_root)
      : InterpreterHold(drive_root, {}) {}
  InterpreterHold(const std::filesystem::path& drive_root, Options options);
  ~InterpreterHold() { end(); }
  InterpreterHold(const InterpreterHold&) = delete;
  InterpreterHold& operator=(const InterpreterHold&) = delete;

  // Lets every stand-in go on, those waiting now and those that start later.
  void release() const;
  // Releases and ends every stand-in started so far, then holds those that start next.
  // True when every one ended by itself.
  bool hold_next();
  // Releases every stand-in started so far and waits up to 10 s for each to end; one still
  // running then is killed. True when every one ended by itself.
  bool end();

 private:
  // The stand-ins started so far that still run (their process ids, checked against their
  // command lines, so that a number taken by another process since is passed over).
  std::vector<pid_t> running() const;

  std::filesystem::path script_;
  std::filesystem::path go_;
  std::filesystem::path pids_;
};

}  // namespace cw::test
