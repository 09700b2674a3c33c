// The home folders that the user database names, for the guard that never cleans one.
#pragma once

#include <string>
#include <vector>

namespace cw {

struct UserHome {
  std::string user;
  std::string folder;  // as the database gives it, without trailing "/"
};

// Every user's home folder (getpwent: local files and whatever else the system's name
// service lists), then HOME's when it is set and names one the database does not. Folders
// that are no absolute path, and "/", are left out. A database that cannot be read to its
// end (an error of the name service, an entry too large to read) sets `error` to the errno
// and gives what was read before it.
std::vector<UserHome> user_homes(int& error);

}  // namespace cw
