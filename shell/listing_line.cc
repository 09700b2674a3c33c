#include "shell/listing_line.h"

namespace cw {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 3;
constexpr std::size_t kSizeWidth = 14;  // room for 99 TB; larger sizes simply widen the field

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  out.append(text);
  out.append(width - text.size(), ' ');
}

// `value` in decimal, right-aligned in `width` columns (wider when it needs more): a DIR
// of a million entries formats every line, and printf's parsing cost a third of it.
void append_right_aligned(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[sizeof digits - ++count] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (count < width) out.append(width - count, ' ');
  out.append(digits + sizeof digits - count, count);
}

void append_two_digits(std::string& out, int value, char pad) {
  out += value < 10 ? pad : static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

// The text of the moment asked for last: the entries of one folder were often written
// within the same second, and local time costs a look at the zone each time.
struct LastDateTime {
  std::time_t when = 0;
  bool known = false;
  std::string text;
};

}  // namespace

std::string listing_date_time(std::time_t when) {
  thread_local LastDateTime last;
  if (last.known && last.when == when) return last.text;
  std::tm local{};
  std::string text;
  if (!localtime_r(&when, &local)) {
    text = "00-00-00   0:00a";
  } else {
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    append_two_digits(text, local.tm_mon + 1, '0');
    text += '-';
    append_two_digits(text, local.tm_mday, '0');
    text += '-';
    append_two_digits(text, local.tm_year % 100, '0');
    text += "  ";
    append_two_digits(text, hour, ' ');
    text += ':';
    append_two_digits(text, local.tm_min, '0');
    text += local.tm_hour < 12 ? 'a' : 'p';
  }
  last = {when, true, text};
  return text;
}

void append_listing_line(std::string& out, const ListingLine& line) {
  std::string_view base = line.dos_name;
  std::string_view extension;
  // "." and ".." are names of their own; in every other DOS name the dot parts base and
  // extension.
  if (line.dos_name != "." && line.dos_name != "..") {
    if (const std::size_t dot = line.dos_name.find('.'); dot != std::string_view::npos) {
      base = line.dos_name.substr(0, dot);
      extension = line.dos_name.substr(dot + 1);
    }
  }
  append_padded(out, base, kNameWidth);
  out += ' ';
  append_padded(out, extension, kExtensionWidth);
  out.append(3, ' ');
  out.append(line.directory ? "<DIR>" : "     ");
  if (line.directory)
    out.append(kSizeWidth, ' ');
  else
    append_right_aligned(out, line.size, kSizeWidth);
  out += ' ';
  out.append(listing_date_time(line.modified));
  if (!line.long_name.empty()) {
    out += ' ';
    out.append(printable_name(line.long_name));
  }
  out.append("\r\n");
}

}  // namespace cw
