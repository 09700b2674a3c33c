#include "host/process_room.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "dos/dos_error.h"
#include "host/directory_reader.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

constexpr std::size_t kPlenty = 1 << 20;

// The tasks (processes and their threads) whose real user id is `uid`: every process in
// /proc that belongs to it, each with the threads its task folder holds. A folder's link
// count is two more than the folders it holds. Only an estimate: processes come and go.
std::size_t tasks_of(uid_t uid) {
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return kPlenty;
  std::size_t tasks = 0;
  try {
    DirectoryReader reader(proc.get());
    while (const dirent64* entry = reader.next()) {
      const std::string_view name = entry->d_name;
      if (name.empty() || name.front() < '1' || name.front() > '9') continue;
      struct stat task {};
      const std::string task_folder = std::string(name) + "/task";
      if (fstatat(proc.get(), task_folder.c_str(), &task, 0) != 0) continue;  // it ended
      if (task.st_uid != uid) continue;
      tasks += task.st_nlink > 2 ? task.st_nlink - 2 : 1;
    }
  } catch (const DosError&) {
    return kPlenty;
  }
  return tasks;
}

}  // namespace

std::size_t processes_to_spare() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0) return 0;
  // Root is not held to the limit.
  if (limit.rlim_cur == RLIM_INFINITY || geteuid() == 0) return kPlenty;
  const std::size_t allowed = limit.rlim_cur < kPlenty ? limit.rlim_cur : kPlenty;
  const std::size_t used = tasks_of(getuid());
  return allowed > used ? allowed - used : 0;
}

}  // namespace cw
