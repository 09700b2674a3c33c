/*
 * Computes the default drive C folder and keeps COMMAND.COM at a drive's root linked to the
 * interpreter. The examining function only looks, and the repairing one acts on its verdict alone,
 * so a preview and a real run judge by the same rules. Failures come back as text, not as
 * exceptions.
 */
#include "drives/default_drive.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cw {
namespace fs = std::filesystem;

namespace {

bool names_a_folder(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::optional<std::string> default_drive_c_directory(const char* xdg_data_home, const char* home) {
  fs::path base;
  // A relative XDG_DATA_HOME falls through to HOME: "data" with HOME "/home/u" gives
  // "/home/u/.local/share/clearwarden/drive_c".
  if (names_a_folder(xdg_data_home) && xdg_data_home[0] == '/')
    base = xdg_data_home;
  else if (names_a_folder(home))
    base = fs::path(home) / ".local" / "share";
  else
    return std::nullopt;
  return (base / "clearwarden" / "drive_c").string();
}

InterpreterLinkState examine_interpreter_link(const std::string& drive_root,
                                              const std::string& interpreter) {
  using Need = InterpreterLinkState::Need;
  const std::string link = drive_root + "/COMMAND.COM";
  struct stat wanted {};
  if (interpreter.empty() || interpreter[0] != '/' || stat(interpreter.c_str(), &wanted) != 0)
    return {Need::kLeftAsIs,
            link + " is left as it is: the interpreter " + interpreter + " is missing"};
  struct stat entry {};
  // lstat looks at the entry itself, so a dangling link is found here instead of passing for a
  // missing one.
  if (lstat(link.c_str(), &entry) == 0) {
    if (!S_ISLNK(entry.st_mode))
      return {Need::kLeftAsIs, link + " is not a symbolic link and is left as it is"};
    struct stat target {};
    // Device and inode are compared, not the link's text, so another path to the same file counts
    // as in order.
    if (stat(link.c_str(), &target) == 0 && target.st_dev == wanted.st_dev &&
        target.st_ino == wanted.st_ino)
      return {};
    return {Need::kPutRight,
            link + " is dangling or leads to another file: a run links it to " + interpreter};
  }
  if (errno != ENOENT)
    return {Need::kLeftAsIs, link + " cannot be looked at: " + std::strerror(errno)};
  return {Need::kPutRight, link + " is missing: a run links it to " + interpreter};
}

std::string put_interpreter_link_right(const std::string& drive_root,
                                       const std::string& interpreter) {
  const InterpreterLinkState state = examine_interpreter_link(drive_root, interpreter);
  if (state.need != InterpreterLinkState::Need::kPutRight) return state.why;
  const std::string link = drive_root + "/COMMAND.COM";
  // The temporary name lies in the same folder because rename cannot cross file systems.
  const std::string temporary = drive_root + "/.COMMAND.COM." + std::to_string(getpid());
  unlink(temporary.c_str());  // left behind by an earlier process of the same number
  if (symlink(interpreter.c_str(), temporary.c_str()) != 0)
    return link + " cannot be linked to " + interpreter + ": " + std::strerror(errno);
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int failure = errno;
    unlink(temporary.c_str());
    return link + " cannot be linked to " + interpreter + ": " + std::strerror(failure);
  }
  return link + " now links to " + interpreter;
}

std::string interpreter_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // This bare name is not absolute, so examine_interpreter_link answers kLeftAsIs for it.
  if (ec) return "command";
  if (self.filename() == "command") return self.string();
  fs::path beside = self.parent_path() / "command";
  if (fs::exists(beside, ec)) return beside.string();
  return (self.parent_path().parent_path() / "libexec" / "clearwarden" / "command").string();
}

}  // namespace cw
