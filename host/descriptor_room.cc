#include "host/descriptor_room.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/unique_fd.h"

namespace cw {

std::size_t free_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Far more than any caller asks for; keeps the arithmetic below in range.
  constexpr rlim_t kPlenty = 1 << 20;
  const rlim_t usable =
      limit.rlim_cur == RLIM_INFINITY ? kPlenty : std::min(limit.rlim_cur, kPlenty);
  // The descriptors in use are the entries of /proc/self/fd; the two that reading it takes
  // (its open and the reader's own) are in use only while it is read.
  UniqueFd listing(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return 0;
  std::size_t in_use = 0;
  try {
    DirectoryReader reader(listing.get());
    while (const dirent64* entry = reader.next()) {
      const std::string_view name = entry->d_name;
      rlim_t number = 0;
      std::from_chars(name.data(), name.data() + name.size(), number);
      if (number < usable) ++in_use;  // a descriptor at or above the limit takes no room
    }
  } catch (const DosError&) {
    return 0;
  }
  in_use = in_use >= 2 ? in_use - 2 : 0;
  return usable > in_use ? static_cast<std::size_t>(usable) - in_use : 0;
}

}  // namespace cw
