// The clocks at a listing's moment, so that a later run can tell a wall clock set back.
//
// File systems stamp entries from the wall clock, which a time service or an administrator
// may set back. An entry born after the listing but before the clock was set back then
// bears a time before the listing's moment, and would look as old as the entries the
// listing saw. The boot-time clock is never set: within one boot, less wall time passed
// since the listing than boot time shows by how much the wall clock was set back.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace cw {

struct BootClock {
  std::string boot_id;  // this boot's identity, as the kernel gives it
  timespec since_boot{};

  friend bool operator==(const BootClock& a, const BootClock& b) {
    return a.boot_id == b.boot_id && a.since_boot.tv_sec == b.since_boot.tv_sec &&
           a.since_boot.tv_nsec == b.since_boot.tv_nsec;
  }
};

// This boot's identity and the boot-time clock now; nullopt when the kernel does not say
// (no /proc): no step can then be measured.
std::optional<BootClock> boot_clock_now();

// The moment that newcomers are told by: `began`, the listing's moment by the wall clock,
// moved back by as much as the wall clock has been set back since, when `at_listing` was
// read in this very boot. Across boots, or without a reading, `began` as it is.
timespec moment_after_clock_steps(const timespec& began,
                                  const std::optional<BootClock>& at_listing);

// Whether a boot identity is one that a record may hold: 1 to 64 letters, digits and "-".
bool is_boot_id(const std::string& text);

}  // namespace cw
