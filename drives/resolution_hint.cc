#include "drives/resolution_hint.h"

#include "dos/dos_name.h"
#include "dos/record_fields.h"

namespace cw {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unhex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0 || text.size() > 2 * 255) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0' || byte == '/') return std::nullopt;  // never part of one host name
    bytes.push_back(byte);
  }
  if (bytes == "." || bytes == "..") return std::nullopt;
  return bytes;
}

}  // namespace

ResolutionHints ResolutionHints::parse(std::string_view text) {
  ResolutionHints hints;
  while (!text.empty()) {
    std::string_view record = take_record_field(text, ';');
    const std::string_view path = take_record_field(record, ',');
    const std::string_view device = take_record_field(record, ',');
    const std::string_view inode = take_record_field(record, ',');
    HintedDirectory directory;
    const std::optional<std::string> host = unhex(record);
    if (path.size() < 4 || !host || !parse_record_number(device, directory.device) ||
        !parse_record_number(inode, directory.inode))
      continue;
    directory.host_name = *host;
    hints.add(std::string(path), std::move(directory));
  }
  return hints;
}

void ResolutionHints::add(std::string dos_path, HintedDirectory directory) {
  for (auto& [path, hinted] : hints_) {
    if (path == dos_path) {
      hinted = std::move(directory);
      return;
    }
  }
  hints_.emplace_back(std::move(dos_path), std::move(directory));
}

const HintedDirectory* ResolutionHints::find(std::string_view dos_path) const {
  for (const auto& [path, hinted] : hints_)
    if (path == dos_path) return &hinted;
  return nullptr;
}

std::string ResolutionHints::text() const {
  std::string text;
  for (const auto& [path, hinted] : hints_) {
    if (!text.empty()) text += ';';
    text += path;
    text += ',';
    text += std::to_string(static_cast<unsigned long long>(hinted.device));
    text += ',';
    text += std::to_string(static_cast<unsigned long long>(hinted.inode));
    text += ',';
    for (const char c : hinted.host_name) {
      const auto byte = static_cast<unsigned char>(c);
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0x0f];
    }
  }
  return text;
}

bool may_bear_dos_name(std::string_view host_name, std::string_view dos_name) {
  if (host_name.empty()) return false;
  if (is_plain_dos_name(host_name) && to_upper_ascii(host_name) == dos_name) return true;
  // An alias always holds "~", a plain name never: only then is a hash worth computing.
  if (dos_name.find('~') == std::string_view::npos) return false;
  return alias_of(host_name) == dos_name || second_alias_of(host_name) == dos_name;
}

}  // namespace cw
