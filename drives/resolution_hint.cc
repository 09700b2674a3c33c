/*
 * Turns hints into text and back, and judges whether a host name fits a DOS name. text() writes
 * each host name as lower-case hexadecimal; parse() reads it back through unhex(), dropping a
 * record that fails a check and keeping the rest. Nothing here asks the host, so a parsed hint is
 * still unconfirmed.
 */
#include "drives/resolution_hint.h"

#include "dos/dos_name.h"

namespace cw {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two digits make one byte: "746d70" starts with 7 * 16 + 4 = 116, which is "t", and ends up as
// "tmp". Upper-case digits are refused; text() never writes them.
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
  read_path_records(text, UnreadableRecord::kIsLeftOut, [&hints](const PathRecord& record) {
    const std::optional<std::string> host = unhex(record.tail);
    // The shortest path below a root is like "C:\A", four characters; a root has no name in a
    // directory above.
    if (record.path.size() < 4 || !host) return false;
    hints.add(std::string(record.path), {*host, {record.device, record.inode}});
    return true;
  });
  return hints;
}

void ResolutionHints::add(std::string dos_path, HintedDirectory directory) {
  hints_.add(std::move(dos_path), std::move(directory));
}

const HintedDirectory* ResolutionHints::find(std::string_view dos_path) const {
  return hints_.find(dos_path);
}

std::string ResolutionHints::text() const {
  std::string text;
  for (const auto& [path, hinted] : hints_.all()) {
    std::string hex;
    for (const char c : hinted.host_name) {
      // Without the cast, a byte above 0x7f could be negative where char is signed and index
      // outside kHexDigits.
      const auto byte = static_cast<unsigned char>(c);
      hex += kHexDigits[byte >> 4];
      hex += kHexDigits[byte & 0x0f];
    }
    append_path_record(text, path, hinted.identity.device, hinted.identity.inode, hex);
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
