// The DOS version that this platform reports to programs.
#pragma once

namespace cw {

struct DosVersion {
  int major = 0;
  int minor = 0;
};

// The platform offers every service that DOS 6.22 did that the program uses.
inline constexpr DosVersion kReportedDosVersion{6, 22};

}  // namespace cw
