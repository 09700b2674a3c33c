// The interpreter's command-line parser over arbitrary lines: the command word is one
// upper-cased word, arguments are non-empty words without blanks or ">", and the target
// of a redirection is what follows the first ">" without surrounding blanks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos/dos_name.h"
#include "fuzz_check.h"
#include "shell/command_line.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const cw::CommandLine parsed = cw::parse_command_line(line);
  const std::size_t arrow = line.find('>');
  FUZZ_CHECK(parsed.output_target.has_value() == (arrow != std::string_view::npos));
  if (parsed.output_target) {
    const std::string& target = *parsed.output_target;
    FUZZ_CHECK(target.empty() || (!blank(target.front()) && !blank(target.back())));
    FUZZ_CHECK(line.substr(arrow + 1).find(target) != std::string_view::npos);
    FUZZ_CHECK(cw::is_null_device(target) == (cw::to_upper_ascii(target) == "NUL"));
  }
  FUZZ_CHECK(parsed.command.empty() ? parsed.arguments.empty() : true);
  FUZZ_CHECK(parsed.command == cw::to_upper_ascii(parsed.command));
  for (char c : parsed.command) FUZZ_CHECK(!blank(c) && c != '>');
  for (const std::string& argument : parsed.arguments) {
    FUZZ_CHECK(!argument.empty());
    for (char c : argument) FUZZ_CHECK(!blank(c) && c != '>');
  }
  return 0;
}
