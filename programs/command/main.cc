// The command interpreter: `command /C <command line>`. The command line may come as one
// argument or as several, which are joined with single blanks.
#include <unistd.h>

#include <string>
#include <string_view>

#include "dos/dos_name.h"
#include "host/termination.h"
#include "shell/interpreter.h"
#include "shell/output_buffer.h"

int main(int argc, char** argv) {
  if (argc < 2 || cw::to_upper_ascii(argv[1]) != "/C") {
    cw::OutputBuffer(STDOUT_FILENO).line(" Usage: command /C command-line");
    return 0;
  }
  std::string line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += ' ';
    line += argv[i];
  }
  // A termination request (the terminal's Ctrl+C reaches the program and its command alike)
  // stops a command between two entries, never in the middle of a line or a removal.
  cw::install_termination_handlers();
  cw::run_command_line(line, STDOUT_FILENO);
  return 0;
}
