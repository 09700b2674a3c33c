#include "safety/listing_clock.h"

#include <fcntl.h>
#include <unistd.h>

#include "host/host_calls.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

constexpr long kNanoseconds = 1'000'000'000;

// a - b, for times that may lie either way.
timespec difference(const timespec& a, const timespec& b) {
  timespec d{a.tv_sec - b.tv_sec, a.tv_nsec - b.tv_nsec};
  if (d.tv_nsec < 0) {
    d.tv_nsec += kNanoseconds;
    --d.tv_sec;
  }
  return d;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::optional<std::string> read_boot_id() {
  UniqueFd fd(
      host_openat(AT_FDCWD, "/proc/sys/kernel/random/boot_id", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char buffer[80];
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  std::string id(buffer, static_cast<std::size_t>(got));
  while (!id.empty() && id.back() == '\n') id.pop_back();
  if (!is_boot_id(id)) return std::nullopt;
  return id;
}

}  // namespace

bool is_boot_id(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
      return false;
  return true;
}

std::optional<BootClock> boot_clock_now() {
  std::optional<std::string> id = read_boot_id();
  if (!id) return std::nullopt;
  const timespec since_boot = host_clock(CLOCK_BOOTTIME);
  if (since_boot.tv_sec == 0 && since_boot.tv_nsec == 0) return std::nullopt;
  return BootClock{std::move(*id), since_boot};
}

timespec moment_after_clock_steps(const timespec& began,
                                  const std::optional<BootClock>& at_listing) {
  if (!at_listing) return began;
  const std::optional<BootClock> now = boot_clock_now();
  if (!now || now->boot_id != at_listing->boot_id) return began;
  const timespec boot_passed = difference(now->since_boot, at_listing->since_boot);
  const timespec wall_passed = difference(host_clock(CLOCK_REALTIME), began);
  if (!before(wall_passed, boot_passed)) return began;
  // Set back by the difference: the moment moves back as far, so that what was born after
  // the listing, before or after the step, lies at or after it.
  const timespec step = difference(boot_passed, wall_passed);
  timespec moment = difference(began, step);
  if (moment.tv_sec < 0) moment = {0, 0};
  // A moment in whole seconds stays one (for file systems that count in whole seconds),
  // rounded down to an even one, as it was taken.
  if (began.tv_nsec == 0 && moment.tv_nsec != 0) moment.tv_nsec = 0;
  if (began.tv_nsec == 0) moment.tv_sec -= moment.tv_sec % 2;
  return moment;
}

}  // namespace cw
