#include "dos/wildcard.h"

#include <cstddef>

namespace cw {

namespace {

// Writes `text` into `field` (blank-padded before), expanding a "*" to "?" up to the end
// of the field and ignoring what follows it.
void fill_field(std::string_view text, char* field, std::size_t width) {
  for (std::size_t i = 0; i < text.size() && i < width; ++i) {
    if (text[i] == '*') {
      for (std::size_t k = i; k < width; ++k) field[k] = '?';
      return;
    }
    field[i] = text[i];
  }
}

}  // namespace

std::array<char, 11> eleven_char_form(std::string_view dos_name_or_pattern) {
  std::array<char, 11> form;
  form.fill(' ');
  std::string_view text = dos_name_or_pattern;
  if (text == "." || text == "..") {
    fill_field(text, form.data(), 8);
    return form;
  }
  std::size_t dot = text.find('.');
  fill_field(text.substr(0, dot), form.data(), 8);
  if (dot != std::string_view::npos) fill_field(text.substr(dot + 1), form.data() + 8, 3);
  return form;
}

bool wildcard_matches(std::string_view pattern, std::string_view dos_name) {
  const std::array<char, 11> p = eleven_char_form(pattern);
  const std::array<char, 11> n = eleven_char_form(dos_name);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

}  // namespace cw
