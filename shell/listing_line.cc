#include "shell/listing_line.h"

#include <cstdio>

namespace cw {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr std::size_t kExtensionWidth = 3;
constexpr int kSizeWidth = 14;  // room for 99 TB; larger sizes simply widen the field

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  text = text.substr(0, width);
  out.append(text);
  out.append(width - text.size(), ' ');
}

}  // namespace

std::string listing_date_time(std::time_t when) {
  std::tm local{};
  if (!localtime_r(&when, &local)) return "00-00-00   0:00a";
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d  %2d:%02d%c", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100, hour, local.tm_min, local.tm_hour < 12 ? 'a' : 'p');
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
  char size[32];
  if (line.directory)
    std::snprintf(size, sizeof size, "%*s", kSizeWidth, "");
  else
    std::snprintf(size, sizeof size, "%*llu", kSizeWidth,
                  static_cast<unsigned long long>(line.size));
  out.append(size);
  out += ' ';
  out.append(listing_date_time(line.modified));
  if (!line.long_name.empty()) {
    out += ' ';
    out.append(printable_name(line.long_name));
  }
  out.append("\r\n");
}

}  // namespace cw
