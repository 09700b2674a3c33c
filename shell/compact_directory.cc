#include "shell/compact_directory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos_name.h"
#include "platform/host_errors.h"
#include "platform/unique_fd.h"

namespace cw {

const char* NameArena::store(std::string_view name) {
  if (used_ + name.size() + 1 > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlockSize, name.size() + 1)));
    used_ = 0;
  }
  char* copy = blocks_.back().get() + used_;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  used_ += name.size() + 1;
  return copy;
}

namespace {

// Every entry as read, with what is needed to give it the platform's DOS name.
struct RawEntry {
  CompactEntry entry;
  bool plain;   // a valid 8.3 name once upper-cased
  bool listed;  // neither hidden nor a system entry
};

void set_dos_name(CompactEntry& entry, std::string_view dos_name) {
  // Plain names and aliases are both at most 8 + 1 + 3 characters.
  entry.dos_length = static_cast<std::uint8_t>(std::min(dos_name.size(), entry.dos_name.size()));
  std::memcpy(entry.dos_name.data(), dos_name.data(), entry.dos_length);
}

// Sockets, FIFOs and devices are never listed. A file, a link or a directory may be; the
// lister looks at each one again when it writes its line.
bool is_system_entry(int dir_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;  // gone
    type = S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? DT_REG : DT_FIFO;
  }
  return type != DT_DIR && type != DT_REG && type != DT_LNK;
}

std::vector<RawEntry> read_raw(int dir_fd, NameArena& arena) {
  UniqueFd own(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) raise_host_error(errno, HostOperation::kReadDirectory);
  DIR* dir = fdopendir(own.get());
  if (!dir) raise_host_error(errno, HostOperation::kReadDirectory);
  own.release();

  std::vector<RawEntry> raw;
  errno = 0;
  while (const dirent* found = readdir(dir)) {
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    RawEntry item{};
    item.entry.host_name = arena.store(name);
    item.entry.host_length = static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255));
    item.plain = is_plain_dos_name(name);
    item.listed = name.front() != '.' && !is_system_entry(dirfd(dir), *found);
    set_dos_name(item.entry, item.plain ? to_upper_ascii(name) : alias_of(name));
    raw.push_back(item);
    errno = 0;
  }
  const int read_errno = errno;
  closedir(dir);
  if (read_errno != 0) raise_host_error(read_errno, HostOperation::kReadDirectory);
  return raw;
}

bool by_names(const RawEntry& a, const RawEntry& b) {
  if (a.entry.dos() != b.entry.dos()) return a.entry.dos() < b.entry.dos();
  return a.entry.host() < b.entry.host();
}

// Calls `shared(i)` for every index of `sorted` whose DOS name a neighbour shares.
template <typename Action>
void for_each_shared_name(const std::vector<RawEntry>& sorted, Action shared) {
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const bool same_as_previous = i > 0 && sorted[i - 1].entry.dos() == sorted[i].entry.dos();
    const bool same_as_next =
        i + 1 < sorted.size() && sorted[i + 1].entry.dos() == sorted[i].entry.dos();
    if (same_as_previous || same_as_next) shared(i);
  }
}

// Case twins (plain names equal once upper-cased) get their aliases, as in dos_names_of.
// Aliases hold a "~" and plain names never do, so only plain names can be twins.
void alias_case_twins(std::vector<RawEntry>& raw) {
  std::sort(raw.begin(), raw.end(), by_names);
  std::vector<std::size_t> twins;
  for_each_shared_name(raw, [&](std::size_t i) {
    if (raw[i].plain) twins.push_back(i);
  });
  for (std::size_t i : twins) set_dos_name(raw[i].entry, alias_of(raw[i].entry.host()));
  if (!twins.empty()) std::sort(raw.begin(), raw.end(), by_names);
}

}  // namespace

CompactDirectory CompactDirectory::read(int dir_fd) {
  CompactDirectory directory;
  std::vector<RawEntry> raw = read_raw(dir_fd, directory.arena_);
  alias_case_twins(raw);
  std::vector<bool> ambiguous(raw.size(), false);
  for_each_shared_name(raw, [&](std::size_t i) { ambiguous[i] = true; });
  std::size_t listed = 0;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i].listed && !ambiguous[i]) ++listed;
  directory.entries_.reserve(listed);
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i].listed && !ambiguous[i]) directory.entries_.push_back(raw[i].entry);
  return directory;
}

}  // namespace cw
