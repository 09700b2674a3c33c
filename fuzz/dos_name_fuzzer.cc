// DOS names of arbitrary host names: one name per entry, each a plain 8.3 name or an
// alias of the documented shape, the same on every call, and never "*" or "?".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_name.h"
#include "dos/dos_name_code.h"
#include "fuzz_check.h"
#include "names/directory_index.h"

namespace {

bool valid_alias(const std::string& alias) {
  if (alias.size() < 8 || alias.size() > 12 || alias[0] != '~') return false;
  if (std::count(alias.begin(), alias.end(), '~') != 1) return false;
  for (std::size_t i = 1; i < 8; ++i)
    if (cw::kAliasAlphabet.find(alias[i]) == std::string_view::npos) return false;
  if (alias.size() == 8) return true;
  if (alias[8] != '.' || alias.size() < 10) return false;
  for (std::size_t i = 9; i < alias.size(); ++i)
    if (cw::kAliasAlphabet.find(alias[i]) == std::string_view::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Host names separated by NUL (which no host name holds); "/", empty names and names
  // longer than a host allows (255 bytes) dropped.
  std::vector<std::string> names;
  std::string current;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      if (!current.empty() && current.size() <= 255 && current != "." && current != "..")
        names.push_back(current);
      current.clear();
    } else if (data[i] != '/') {
      current += static_cast<char>(data[i]);
    }
  }
  for (const std::string& name : names) {
    const std::string alias = cw::alias_of(name);
    FUZZ_CHECK(valid_alias(alias));
    FUZZ_CHECK(alias == cw::alias_of(name));
    if (cw::is_plain_dos_name(name)) {
      const std::string upper = cw::to_upper_ascii(name);
      FUZZ_CHECK(upper.size() <= 12);
      FUZZ_CHECK(upper.find_first_of("*? ~") == std::string::npos);
      FUZZ_CHECK(cw::is_plain_dos_name(upper));
    }
  }
  // The names of a directory holding them, as the program and DIR give them.
  const std::vector<cw::DosNaming> naming = cw::dos_names_of(names);
  FUZZ_CHECK(naming.size() == names.size());
  FUZZ_CHECK(naming == cw::dos_names_of(names));
  std::vector<std::string> dos;
  for (const cw::DosNaming& name : naming) dos.push_back(name.dos_name);
  // The rule, entry by entry: a plain name keeps its own name unless another name is its
  // case twin; every other entry goes by its alias, or by its second alias when another
  // entry that goes by an alias has the same first one.
  std::vector<bool> by_alias(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool twinned = false;
    for (std::size_t j = 0; j < names.size(); ++j)
      twinned |=
          j != i && cw::is_plain_dos_name(names[j]) && cw::equal_ignoring_case(names[i], names[j]);
    by_alias[i] = !cw::is_plain_dos_name(names[i]) || twinned;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!by_alias[i]) {
      FUZZ_CHECK(dos[i] == cw::to_upper_ascii(names[i]));
    } else {
      bool collided = false;
      for (std::size_t j = 0; j < names.size(); ++j)
        collided |= j != i && by_alias[j] && cw::alias_of(names[j]) == cw::alias_of(names[i]);
      FUZZ_CHECK(dos[i] == (collided ? cw::second_alias_of(names[i]) : cw::alias_of(names[i])));
    }
    // Ambiguous exactly when another entry has the same DOS name.
    const bool shared = std::count(dos.begin(), dos.end(), dos[i]) > 1;
    FUZZ_CHECK(naming[i].ambiguous == shared);
    // Each DOS name has one code, which gives the name back.
    const std::optional<cw::DosNameCode> code = cw::code_of_dos_name(dos[i]);
    FUZZ_CHECK(code.has_value());
    char back[12];
    FUZZ_CHECK(std::string(back, cw::dos_name_of_code(*code, back)) == dos[i]);
  }
  // Every name found again through the index, as the program finds it; an ambiguous one not.
  const cw::DirectoryIndex index = cw::DirectoryIndex::of_names(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const cw::IndexedEntry* entry = index.find(dos[i]);
    if (naming[i].ambiguous) {
      FUZZ_CHECK(entry == nullptr);
    } else {
      FUZZ_CHECK(entry != nullptr && entry->host_name == names[i] && entry->dos_name == dos[i]);
    }
  }
  return 0;
}
