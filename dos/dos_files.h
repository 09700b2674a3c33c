// DOS file services: numbered line files, delete-files and remove-directory.
//
// Every operation either succeeds or raises a DosError with the number that its cause
// calls for. Names are DOS paths ("C:\WINDOWS\TEMP\X.TXT") through the drive map.
#pragma once

#include <string>
#include <string_view>

namespace cw {

enum class OpenMode { kCreateOrKeep, kReadLines, kWriteLines };

inline constexpr int kMinFileNumber = 1;
inline constexpr int kMaxFileNumber = 255;

class DosFiles {
 public:
  virtual ~DosFiles() = default;
  // 55 when `number` is open already.
  virtual void open(std::string_view name, int number, OpenMode mode) = 0;
  // The next line without its line end; 52 not open, 62 no byte left.
  virtual std::string read_line(int number) = 0;
  // The text, then CR LF; 52 not open, 61 disk full.
  virtual void write_line(int number, std::string_view text) = 0;
  // True when no byte is left; consumes nothing; 52 not open.
  virtual bool at_end(int number) = 0;
  // Whether the line that read_line gave last was finished by its writer (CR LF, or a CR
  // that more data follows): a last line cut off by an interrupted or failed write is not.
  // May read ahead; 52 not open.
  virtual bool last_line_whole(int number) = 0;
  // Writes what is buffered and frees the number; a number that is not open is ignored.
  // 61 when the buffered lines cannot be written, the number freed all the same.
  virtual void close(int number) = 0;
  // Deletes each normal file that matches the name (wildcards * and ? allowed).
  virtual void delete_files(std::string_view name) = 0;
  // Removes an empty directory; the path is passed unchanged.
  virtual void remove_directory(std::string_view path) = 0;
  // Whether any file number is open.
  virtual bool any_open() const = 0;
  // Closes every open number; each failure is raised after all were tried.
  virtual void close_all() = 0;
};

}  // namespace cw
