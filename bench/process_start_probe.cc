// The cost of one start of the interpreter as the program starts it (start_program_and_wait,
// the environment of a run), beside the cost of starting a static no-op program in the
// same way, measured in one run in interleaved rounds.
//
//   process_start_probe INTERPRETER NOOP WORK_DIR [STARTS]
//
// WORK_DIR gets a drive C: with an empty C:\WINDOWS\TEMP; it is left for the caller to remove.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/program_start.h"
#include "host/termination.h"

extern char** environ;

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Probe {
  const char* label;
  std::string path;
  std::vector<std::string> arguments;
  double total_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s INTERPRETER NOOP WORK_DIR [STARTS]\n", argv[0]);
    return 2;
  }
  const int starts = argc > 4 ? std::atoi(argv[4]) : 500;
  const std::filesystem::path drive = std::filesystem::path(argv[3]) / "drive_c";
  std::filesystem::create_directories(drive / "WINDOWS" / "TEMP");
  setenv("CLEARWARDEN_DRIVE_C", drive.c_str(), 1);
  // The program's own signal set-up, which the start must undo in the child.
  signal(SIGPIPE, SIG_IGN);
  cw::install_termination_handlers();
  std::vector<Probe> probes = {
      {"static no-op", argv[2], {}},
      {"command /C (empty line)", argv[1], {"/C", ""}},
      {"command DELTREE of a missing name",
       argv[1],
       {"/C", "DELTREE /Y C:\\WINDOWS\\TEMP\\NOSUCH\\ > NUL"}},
      {"command DIR of an empty folder", argv[1], {"/C", "DIR C:\\WINDOWS\\TEMP\\ > NUL"}},
  };
  for (int round = 0; round < starts; ++round) {
    for (Probe& probe : probes) {
      const double start = now_ms();
      cw::start_program_and_wait(probe.path, probe.arguments, environ);
      probe.total_ms += now_ms() - start;
    }
  }
  const double floor = probes.front().total_ms / starts;
  for (const Probe& probe : probes) {
    const double each = probe.total_ms / starts;
    std::printf("%-36s %8.3f ms per start  %5.2fx the no-op\n", probe.label, each, each / floor);
  }
  return 0;
}
