/*
 * Gathers home folders from the user database and then from HOME into one list. Both sources pass
 * the same filter, so the list holds distinct absolute paths, and the first user seen with a
 * folder keeps it. The walk's position belongs to the C library and is shared by the process, so
 * calls must not overlap.
 */
#include "host/user_homes.h"

#include <errno.h>
#include <pwd.h>

#include <cstdlib>

namespace cw {
namespace {

std::string without_trailing_slashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void add(std::vector<UserHome>& homes, std::string user, std::string folder) {
  folder = without_trailing_slashes(std::move(folder));
  if (folder.empty() || folder.front() != '/' || folder == "/") return;
  for (const UserHome& home : homes)
    if (home.folder == folder) return;
  homes.push_back({std::move(user), std::move(folder)});
}

}  // namespace

std::vector<UserHome> user_homes(int& error) {
  std::vector<UserHome> homes;
  error = 0;
  std::vector<char> buffer(4096);
  setpwent();
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int failure = getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    // Doubles from 4096 bytes up to 1 MiB; ERANGE at that size ends the walk as an error.
    if (failure == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // ENOENT (or nothing found) at the end of the database; anything else cut it short.
    if (failure != 0 && failure != ENOENT) error = failure;
    if (failure != 0 || !found) break;
    add(homes, found->pw_name, found->pw_dir ? found->pw_dir : "");
  }
  endpwent();
  if (const char* home = std::getenv("HOME")) add(homes, "(HOME)", home);
  return homes;
}

}  // namespace cw
