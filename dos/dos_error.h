// Error numbers: every failing operation raises exactly one of these.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace cw {

// The numbers that the program's operations can raise, named by cause.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kBadFileNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// A failure raised by an operation. Operations never return error codes; they throw this.
class DosError : public std::exception {
 public:
  explicit DosError(int number, int host_errno = 0) : number_(number), host_errno_(host_errno) {}
  int number() const { return number_; }
  // The host's errno behind the failure, or 0 when the platform itself decided it (a name
  // that no entry bears, a path that names no directory).
  int host_errno() const { return host_errno_; }
  // Whether the failure says that the entry asked for is not there, and nothing else: the
  // platform found no such entry, or the host said so (ENOENT, ENOTDIR). Every other
  // failure (no descriptor or memory left, no permission, an I/O error) means that the host
  // could not find out, and a guard refuses then.
  bool says_absent() const;
  const char* what() const noexcept override;

 private:
  int number_;
  int host_errno_;
};

[[noreturn]] inline void raise(int number) { throw DosError(number); }

// The message text of an error number; "Unprintable error" for numbers without one.
std::string_view message_text(int number);

// "error 75 (Path/File access error)": a failure as the logs and the check tell it.
std::string described_error(int number);

}  // namespace cw
