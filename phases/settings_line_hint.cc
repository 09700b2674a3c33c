/*
 * Spots a settings line written the Linux way and words the advice on its DOS form, testing for a
 * leading / first, then a leading ~, then a / anywhere else.
 */
#include "phases/settings_line_hint.h"

namespace cw {

std::optional<std::string> host_path_hint(std::string_view line) {
  if (line.empty()) return std::nullopt;
  std::string_view folder = line;
  if (folder.size() > 1 && folder.back() == '\\') folder.remove_suffix(1);
  if (line.front() == '/')
    return "is a Linux path; name a drive letter mapped onto the folder instead (for "
           "CLEARWARDEN_DRIVE_T=" +
           std::string(folder) + " the line is T:\\)";
  if (line.front() == '~')
    return std::string(
        "is a Linux path (only a shell reads ~ as a home folder); name a drive letter mapped "
        "onto the folder instead (for CLEARWARDEN_DRIVE_T=/home/you/scratch the line is T:\\)");
  if (line.find('/') != std::string_view::npos)
    return std::string(
        "holds /, which DOS reads as a switch, not as a step between folders; write \\ "
        "instead (T:\\ for the drive's folder, T:\\SUB\\ for one in it)");
  return std::nullopt;
}

}  // namespace cw
