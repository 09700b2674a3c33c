/*
 * Finds where the metrics go from the environment, checks the place, and replaces the file there
 * with the text that metrics_text makes. write_metrics_file runs the checks in order and returns
 * the first problem as words, before anything is written; write_run_metrics turns such words into
 * a warning. The folder is opened once, and the entry's status, the old text and the replacement
 * all go through that one descriptor.
 */
#include "log/run_metrics_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "drives/host_folder_walk.h"
#include "host/entry_status.h"
#include "host/file_replacement.h"
#include "host/host_calls.h"
#include "log/run_metrics.h"

namespace cw {
namespace {

std::string host_words(int error) { return std::strerror(error); }

// At most kPreviousMetricsBytes of the regular file `name` in the folder `dir_fd`; "" when
// it cannot be opened or read as one (its counters then start again from 0).
std::string previous_metrics(int dir_fd, const std::string& name) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting for a
  // writer if the name is a FIFO.
  UniqueFd fd(host_openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  // Asks about the opened descriptor rather than the name, which may have come to mean another
  // entry since the caller looked at it.
  const std::optional<EntryStatus> status = status_of(fd.get(), "");
  if (!status || !status->is_regular()) return {};
  std::string text(kPreviousMetricsBytes, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    // A read may return less than was asked for, so it repeats until the end of the file or a full
    // buffer; an interrupted read is tried again.
    const ssize_t count = ::read(fd.get(), text.data() + size, text.size() - size);
    if (count < 0 && errno == EINTR) continue;
    // Drops what was already read, so the counters restart together rather than some being carried
    // and others not.
    if (count < 0) return {};
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  text.resize(size);
  return text;
}

std::string kind_words(const EntryStatus& status) {
  if (status.is_link()) return "a symbolic link";
  if (status.is_directory()) return "a folder";
  return "no regular file";
}

std::optional<std::string> folder_problem(const HostFolderWalk& walk, const std::string& folder) {
  switch (walk.outcome) {
    case HostFolderWalk::Outcome::kOpened:
      return std::nullopt;
    case HostFolderWalk::Outcome::kAbsent:
      return "its folder " + folder + " does not exist (" + host_words(walk.host_errno) + ")";
    case HostFolderWalk::Outcome::kUnsafe:
    case HostFolderWalk::Outcome::kUntrusted:
      return "the way to its folder " + folder + " is refused: " + walk.why;
    case HostFolderWalk::Outcome::kHostError:
      break;
  }
  // Reached for kHostError, the one outcome that leaves the switch without returning.
  return "its folder " + folder + " cannot be opened (" + host_words(walk.host_errno) + ")";
}

// The folder and the name of an absolute path of a file; nullopt for any other path.
struct FilePlace {
  std::string folder;
  std::string name;
};
std::optional<FilePlace> place_of(const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  // "/run.prom" has its slash at 0 and gives the folder "/" and the name "run.prom".
  // "/var/metrics/" gives an empty name, which the next test refuses.
  FilePlace place{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
  if (place.name.empty() || place.name == "." || place.name == "..") return std::nullopt;
  return place;
}

// Why the entry at the file's name (`status`, or the host's `error` for none) may not be
// replaced; nullopt when it may, or is not there.
std::optional<std::string> entry_refusal(const std::optional<EntryStatus>& status, int error) {
  // ENOENT is the normal case of a first run. After any other error the entry's kind and owner are
  // unknown, so it is refused.
  if (!status)
    return error == ENOENT ? std::nullopt
                           : std::optional<std::string>("the host cannot say what it is (" +
                                                        host_words(error) + ")");
  if (!status->is_regular()) return "it is " + kind_words(*status) + ", never replaced";
  if (status->owner != 0 && status->owner != geteuid())
    return "it belongs to user " + std::to_string(status->owner) + ", never replaced";
  return std::nullopt;
}

}  // namespace

MetricsSetting metrics_setting_from_environment() {
  MetricsSetting setting;
  // getenv gives null for an unset variable, from which a std::string must not be made; the path
  // then stays empty, the same as for a variable set to nothing.
  if (const char* path = std::getenv(kMetricsVariable)) setting.path = path;
  if (const char* instance = std::getenv(kMetricsInstanceVariable)) setting.instance = instance;
  return setting;
}

std::optional<std::string> metrics_path_problem(const std::string& path) {
  if (place_of(path)) return std::nullopt;
  return std::string("it is no absolute path of a file");
}

std::optional<std::string> write_metrics_file(const MetricsSetting& setting, const RunTally& tally,
                                              std::int64_t now_seconds,
                                              const std::vector<FolderKeptApart>& apart) {
  const std::optional<FilePlace> place = place_of(setting.path);
  if (!place) return metrics_path_problem(setting.path);
  const HostFolderWalk walk = open_host_folder(place->folder);
  // Must come before `walk.status` and `walk.fd` are used, since they describe a folder only when
  // the walk opened it.
  if (std::optional<std::string> why = folder_problem(walk, place->folder)) return why;
  // Compares the identity of the opened folder, not the text of its path, so another spelling of
  // the same folder is recognised.
  for (const FolderKeptApart& folder : apart)
    if (folder.identity.matches(walk.status)) return "it lies in " + folder.why;
  int error = 0;
  const std::optional<EntryStatus> status = status_of(walk.fd.get(), place->name.c_str(), &error);
  if (std::optional<std::string> why = entry_refusal(status, error)) return why;
  // The old counters have to be read before the replacement below, which puts the new text in
  // their place.
  const std::string previous =
      status ? previous_metrics(walk.fd.get(), place->name) : std::string();
  const std::string text = metrics_text(tally, previous, now_seconds, setting.instance);
  // A collector that runs as another user must be able to read it, whatever the umask.
  if (const std::optional<ReplacementFailure> failure =
          replace_file(walk.fd.get(), place->name, text, 0644, Umask::kIgnored))
    return std::string(replacement_step_words(failure->step)) + " (" +
           host_words(failure->host_errno) + "); the old file stays as it was";
  return std::nullopt;
}

void write_run_metrics(const RunTally& tally, RunLog& log,
                       const std::vector<FolderKeptApart>& apart) {
  const MetricsSetting setting = metrics_setting_from_environment();
  if (setting.path.empty()) return;
  const std::int64_t now = host_clock(CLOCK_REALTIME).tv_sec;
  // A failure goes no further than this warning: nothing is returned, and the tally is const here.
  if (const std::optional<std::string> why = write_metrics_file(setting, tally, now, apart))
    log.line(
        "the metrics file " + setting.path + " (" + kMetricsVariable + ") is not written: " + *why,
        LogPriority::kWarning);
}

}  // namespace cw
