#include "dos/dos_path.h"

#include <array>

#include "dos/dos_error.h"
#include "dos/dos_name.h"

namespace cw {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Characters that make a kShaped name malformed (64), apart from the colon, which is
// judged by its place, and the wildcards, which depend on the operation. A table: every
// name that a purge deletes is checked, character by character.
constexpr std::array<bool, 256> kForbidden = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  for (unsigned char c : std::string_view("\"+,;<=>[]|")) table[c] = true;
  return table;
}();

bool is_forbidden(char c) { return kForbidden[static_cast<unsigned char>(c)]; }

// Step 1 of kShaped: the checks on the name as given.
void check_characters(std::string_view name, Wildcards wildcards) {
  if (name.size() > kMaxDosNameLength) raise(err::kBadFileName);
  const bool refuse_wildcards = wildcards == Wildcards::kRefused;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (is_forbidden(c)) raise(err::kBadFileName);
    if (c == ':' && !(i == 1 && is_ascii_letter(name[0]))) raise(err::kBadFileName);
    if (refuse_wildcards && (c == '*' || c == '?')) raise(err::kBadFileName);
  }
}

}  // namespace

std::string DosPath::text() const {
  std::string out;
  out += drive;
  out += ":\\";
  for (const auto& dir : directories) {
    out += dir;
    out += '\\';
  }
  out += name;
  return out;
}

bool has_wildcards(std::string_view component) {
  for (const char c : component)
    if (c == '*' || c == '?') return true;
  return false;
}

// The shaped text is at most 8 + 1 + 4 characters, built in place: shaping the name of
// every entry that a purge deletes allocates nothing.
std::string shape_component(std::string_view component) {
  if (component.empty()) raise(err::kBadFileName);
  char out[13];
  std::size_t size = 0;
  std::size_t base_length = 0;
  bool seen_dot = false;           // an inserted "." or one of the component's own
  std::size_t extension_room = 0;  // characters still allowed after the "."
  for (const char c : component) {
    if (c == '.') {
      if (seen_dot) raise(err::kBadFileName);  // a second "."
      seen_dot = true;
      extension_room = 3;
      out[size++] = '.';
      continue;
    }
    if (!seen_dot) {
      if (base_length < 8) {
        out[size++] = to_upper_ascii(c);
        ++base_length;
        continue;
      }
      // The ninth character without a ".": insert one before it; four may follow.
      seen_dot = true;
      extension_room = 4;
      out[size++] = '.';
    }
    if (extension_room > 0) {
      out[size++] = to_upper_ascii(c);
      --extension_room;
    }
    // Otherwise the character is dropped; the scan goes on to catch a second ".".
  }
  if (size > 1 && out[size - 1] == '.') --size;  // "A." names "A"
  return std::string(out, size);
}

DosPath make_absolute(std::string_view name, PathForm form, Wildcards wildcards,
                      const std::function<bool(char)>& drive_available) {
  const bool shaped = form == PathForm::kShaped;
  if (shaped) check_characters(name, wildcards);

  DosPath path;
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':' && is_ascii_letter(rest[0])) {
    path.drive = to_upper_ascii(rest[0]);
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && rest.front() == '\\';
  if (!absolute && !drive_available(path.drive)) raise(err::kDeviceUnavailable);
  if (absolute) rest.remove_prefix(1);
  // The current directory is the root, so a relative name starts there too.

  const int bad_path = shaped ? err::kBadFileName : err::kPathNotFound;
  std::vector<std::string> components;
  components.reserve(8);                  // one allocation for the usual depths
  bool ends_in_separator = rest.empty();  // "C:\" and "C:" have no name
  while (!rest.empty()) {
    std::size_t cut = rest.find('\\');
    std::string_view part = rest.substr(0, cut);
    if (cut == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(cut + 1);
      if (rest.empty()) ends_in_separator = true;
    }
    if (part.empty()) raise(bad_path);
    if (part == ".") continue;
    if (part == "..") {
      if (components.empty()) raise(bad_path);
      components.pop_back();
      continue;
    }
    if (shaped) {
      components.push_back(shape_component(part));
    } else {
      components.emplace_back(part);
    }
  }
  if (!ends_in_separator && !components.empty()) {
    path.name = std::move(components.back());
    components.pop_back();
  }
  path.directories = std::move(components);
  return path;
}

std::vector<std::string> DosPath::components() const {
  std::vector<std::string> all = directories;
  if (!name.empty()) all.push_back(name);
  return all;
}

}  // namespace cw
