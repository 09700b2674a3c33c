/*
 * Cuts a line at its first ">" into blank-separated words before it and one trimmed output target
 * after it.
 */
#include "shell/command_line.h"

#include "dos/dos_name.h"

namespace cw {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    // Trailing blanks leave `start` at the end of the text; without this test they would add an
    // empty word.
    if (at > start) words.emplace_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace

CommandLine parse_command_line(std::string_view line) {
  CommandLine parsed;
  std::string_view command_part = line;
  if (const std::size_t arrow = line.find('>'); arrow != std::string_view::npos) {
    // "DIR > A > B" gives the target "A > B", and "DIR >" gives an empty target, not nullopt.
    parsed.output_target = std::string(trimmed(line.substr(arrow + 1)));
    command_part = line.substr(0, arrow);
  }
  std::vector<std::string> words = words_of(command_part);
  // "> OUT" returns here with its target set and no command; `front()` below needs at least one
  // word.
  if (words.empty()) return parsed;
  parsed.command = to_upper_ascii(words.front());
  parsed.arguments.assign(std::make_move_iterator(words.begin() + 1),
                          std::make_move_iterator(words.end()));
  return parsed;
}

bool is_null_device(std::string_view target) { return to_upper_ascii(target) == "NUL"; }

}  // namespace cw
