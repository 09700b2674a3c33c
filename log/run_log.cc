/*
 * Formats log lines and writes them to a descriptor in batches. line() filters by level and
 * collects text in waiting_, which flush() writes once it is large or old enough, at end(), or on
 * destruction. With logging off and a descriptor that is no null device, lines are held in memory
 * until end() writes them. LoggedFileEvents turns file events into lines and tally counts.
 */
#include "log/run_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "dos/dos_name.h"
#include "host/fd_line_output.h"

namespace cw {

// At most one of enabled_ and behind_screen_ is true. journal_ needs enabled_, so lines held back
// for end() carry no priority mark and the default level for them is warning.
RunLog::RunLog(int fd, bool enabled)
    : fd_(fd),
      enabled_(enabled && !is_null_device(fd)),
      behind_screen_(!enabled && !is_null_device(fd)),
      journal_(enabled_ && is_journal_stream(fd)) {
  LogLevelSetting setting = log_level_from_environment();
  level_note_ = std::move(setting.unreadable);
  level_set_ = setting.level.has_value();
  level_ = setting.level.value_or(journal_ ? LogPriority::kInfo : LogPriority::kWarning);
}

LogLevelSetting log_level_from_environment() {
  const char* text = std::getenv(kLogLevelVariable);
  if (!text) return {};
  struct Name {
    std::string_view name;
    LogPriority level;
  };
  static constexpr Name kNames[] = {{"err", LogPriority::kError},
                                    {"warning", LogPriority::kWarning},
                                    {"notice", LogPriority::kNotice},
                                    {"info", LogPriority::kInfo}};
  for (const Name& name : kNames)
    if (name.name == text) return {name.level, ""};
  // An unknown name still yields a level, so the constructor treats the level as set and the
  // message becomes level_note_.
  return {LogPriority::kInfo, std::string(kLogLevelVariable) + "=" + text +
                                  " names no level (err, warning, notice or info): every line "
                                  "is written (info)"};
}

RunLog::~RunLog() { flush(); }

void RunLog::add(std::string_view text, LogPriority priority) {
  if (journal_) {
    waiting_ += '<';
    waiting_ += static_cast<char>('0' + static_cast<int>(priority));
    waiting_ += '>';
  }
  waiting_ += "clearwarden: ";
  waiting_ += printable_name(text);
  waiting_ += '\n';
}

void RunLog::line(std::string_view text, LogPriority priority) {
  // Larger values are less urgent: at level warning, a notice stops here.
  if (priority > level_) return;
  if (!enabled_) {
    if (!behind_screen_) return;
    if (kept_.size() < kMaxKept)
      kept_.emplace_back(priority, std::string(text));
    else
      ++kept_over_;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (waiting_.empty()) oldest_waiting_ = now;
  add(text, priority);
  // Age is tested only when a line arrives, so during a quiet stretch text waits for the next
  // line, end() or the destructor.
  if (waiting_.size() >= kFlushBytes || now - oldest_waiting_ >= kFlushAge) flush();
}

void RunLog::end(std::string_view summary, LogPriority priority) {
  if (behind_screen_) {
    for (const auto& [kept_priority, text] : kept_) add(text, kept_priority);
    if (kept_over_ > 0)
      add(std::to_string(kept_over_) + " more warnings and errors are not shown",
          LogPriority::kWarning);
    kept_.clear();
    // Without a level from the environment the summary is written whatever its priority, so an
    // info summary appears although the default level is warning.
    if (!level_set_ || priority <= level_) add(summary, priority);
  } else if (enabled_ && priority <= level_) {
    add(summary, priority);
  }
  flush();
}

void RunLog::flush() {
  if (waiting_.empty()) return;
  // A refused write loses these lines: there is nowhere else to say so.
  write_all(fd_, waiting_);
  waiting_.clear();
}

bool is_journal_stream(int fd) {
  const char* text = std::getenv("JOURNAL_STREAM");
  if (!text) return false;
  const std::string_view value(text);
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  const char* end = value.data() + value.size();
  const auto d = std::from_chars(value.data(), value.data() + colon, device);
  const auto i = std::from_chars(value.data() + colon + 1, end, inode);
  // Both numbers must fill their side of the colon: "8:12x" fails because parsing stops at the x,
  // and ":12" because the first side has no digits.
  if (d.ec != std::errc() || d.ptr != value.data() + colon || i.ec != std::errc() || i.ptr != end)
    return false;
  struct stat st {};
  // The variable is inherited even by a process whose output was redirected, so the descriptor
  // itself has to match.
  return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

void LoggedFileEvents::deleted(std::string_view host_path, std::uint64_t bytes) {
  if (log_) log_->line("deleted " + std::string(host_path), LogPriority::kInfo);
  if (!tally_) return;
  // A trailing slash marks a whole folder: "/a/b/" counts as one tree, "/a/b" as one file.
  if (host_path.ends_with('/'))
    ++tally_->deleted_trees;
  else
    ++tally_->deleted_files;
  tally_->bytes_freed += bytes;
}

void LoggedFileEvents::kept(std::string_view host_path, KeepReason reason, std::string_view why) {
  // This one path is neither logged nor tallied; the comparison is exact, so a trailing slash
  // matters.
  if (!left_to_caller_.empty() && host_path == left_to_caller_) return;
  if (log_)
    log_->line("kept " + std::string(host_path) + ": " + std::string(why), LogPriority::kNotice);
  if (tally_) tally_->note_kept(reason);
}

bool is_screen_terminal(int fd, int screen_fd) {
  if (screen_fd < 0 || isatty(fd) != 1 || isatty(screen_fd) != 1) return false;
  struct stat a {};
  struct stat b {};
  // st_rdev identifies the terminal device, whereas st_dev would only tell which file system holds
  // its node.
  return fstat(fd, &a) == 0 && fstat(screen_fd, &b) == 0 && a.st_rdev == b.st_rdev;
}

}  // namespace cw
