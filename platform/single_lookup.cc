#include "platform/single_lookup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_name.h"
#include "platform/host_errors.h"
#include "platform/unique_fd.h"

namespace cw {
namespace {

constexpr std::size_t kMaxDosName = 12;  // 8 + "." + 3

[[noreturn]] void raise_read_error(int error) {
  raise(dos_error_from_errno(error, HostOperation::kReadDirectory));
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the two names are equal once upper-cased.
bool same_upper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A directory's entries but "." and "..", read on a descriptor of its own so that the
// caller's position does not move.
class DirectoryStream {
 public:
  explicit DirectoryStream(int dir_fd) {
    UniqueFd own(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.valid()) raise_read_error(errno);
    dir_ = fdopendir(own.get());
    if (!dir_) raise_read_error(errno);
    own.release();
  }
  ~DirectoryStream() { closedir(dir_); }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;

  // The next entry, or nullptr after the last.
  const dirent* next() {
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir_);
      if (!entry) {
        if (errno != 0) raise_read_error(errno);
        return nullptr;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
  }
  void rewind() { rewinddir(dir_); }

 private:
  DIR* dir_ = nullptr;
};

// An entry whose DOS name may be the one looked for.
struct Match {
  std::string host_name;
  unsigned char type = DT_UNKNOWN;
};

Match match_of(const dirent& entry) { return {entry.d_name, entry.d_type}; }

// A plain DOS name is its upper-cased host name, unless a case twin shares that: then each
// twin has its alias, and the plain name names nothing. No alias equals a plain name.
std::optional<Match> find_plain(DirectoryStream& stream, std::string_view wanted) {
  std::optional<Match> found;
  while (const dirent* entry = stream.next()) {
    const std::string_view name = entry->d_name;
    if (!same_upper(name, wanted) || !is_plain_dos_name(name)) continue;
    if (found) return std::nullopt;  // case twins
    found = match_of(*entry);
  }
  return found;
}

// The entries whose DOS name is an alias looked for.
struct AliasMatches {
  std::optional<Match> first;
  int count = 0;
  // Plain names with that alias: it is theirs only when they have a case twin.
  std::vector<Match> plain;

  void add(Match match) {
    if (++count == 1) first = std::move(match);
  }
};

// Counts the plain names of `matches` that have a case twin (plainness does not depend on
// letter case, so a twin is plain too). Rare: it takes a plain name whose alias is the one
// looked for, so it reads the directory a second time rather than keep every name.
void add_twinned(DirectoryStream& stream, AliasMatches& matches) {
  std::vector<bool> twinned(matches.plain.size(), false);
  stream.rewind();
  while (const dirent* entry = stream.next()) {
    const std::string_view name = entry->d_name;
    for (std::size_t i = 0; i < matches.plain.size(); ++i)
      if (name != matches.plain[i].host_name && same_upper(name, matches.plain[i].host_name))
        twinned[i] = true;
  }
  for (std::size_t i = 0; i < matches.plain.size(); ++i)
    if (twinned[i]) matches.add(std::move(matches.plain[i]));
}

// An alias is the DOS name of every name that is not plain, and of plain names with a case
// twin. Two entries with the same alias (a hash collision) are both unreachable.
std::optional<Match> find_alias(DirectoryStream& stream, std::string_view wanted) {
  AliasMatches matches;
  while (const dirent* entry = stream.next()) {
    const std::string_view name = entry->d_name;
    if (alias_of(name) != wanted) continue;
    if (is_plain_dos_name(name))
      matches.plain.push_back(match_of(*entry));
    else
      matches.add(match_of(*entry));
  }
  if (!matches.plain.empty()) add_twinned(stream, matches);
  if (matches.count != 1) return std::nullopt;
  return std::move(matches.first);
}

IndexedEntry entry_of(int dir_fd, Match match, std::string_view dos_name) {
  IndexedEntry entry;
  entry.kind = entry_kind(dir_fd, match.host_name.c_str(), match.type);
  entry.hidden = match.host_name.front() == '.';
  entry.host_name = std::move(match.host_name);
  entry.dos_name = dos_name;
  return entry;
}

}  // namespace

std::optional<IndexedEntry> find_single(int dir_fd, std::string_view dos_name) {
  if (dos_name.empty() || dos_name.size() > kMaxDosName) return std::nullopt;
  const std::string wanted = to_upper_ascii(dos_name);
  DirectoryStream stream(dir_fd);
  std::optional<Match> match = wanted.find('~') == std::string::npos ? find_plain(stream, wanted)
                                                                     : find_alias(stream, wanted);
  if (!match) return std::nullopt;
  return entry_of(dir_fd, std::move(*match), wanted);
}

}  // namespace cw
