#include "check/check_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/line_format.h"
#include "dos/wildcard.h"
#include "file_services/host_dos_files.h"
#include "host/directory_reader.h"
#include "host/drive_map.h"
#include "host/entry_status.h"
#include "host/fd_stream.h"
#include "host/unique_fd.h"
#include "log/run_log.h"
#include "safety/deletion_rule.h"
#include "safety/listing_record.h"
#include "safety/scope_guard.h"
#include "upkeep/drive_room.h"
#include "upkeep/host_run_guards.h"
#include "upkeep/own_files.h"
#include "upkeep/run_command.h"
#include "upkeep/settings_phase.h"

namespace cw::check {
namespace {

constexpr int kSettingsNumber = 1;
constexpr int kIndexNumber = 3;
// How many bytes of the settings file are shown: a first line longer than this is cut.
constexpr std::size_t kShownBytes = 160;
// A tree is looked at this deep; below it the check says it did not look.
constexpr int kMaxTreeDepth = 256;

// A moment as local time to the millisecond: "2026-12-30 10:03:17.123".
std::string moment_text(const timespec& moment) {
  struct tm local {};
  char date[40] = "?";
  if (localtime_r(&moment.tv_sec, &local))
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03ld", date, moment.tv_nsec / 1'000'000);
  return text;
}

// A host folder as a drive's root: whether it is there and can be read.
struct FolderState {
  Verdict verdict = Verdict::kOk;
  std::string detail;
};

FolderState folder_state(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return {Verdict::kProblem, errno == ENOENT ? "does not exist" : std::strerror(errno)};
  if (stat(path.c_str(), &st) != 0) return {Verdict::kProblem, "a link that leads nowhere"};
  if (!S_ISDIR(st.st_mode)) return {Verdict::kProblem, "is not a folder"};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    return {Verdict::kProblem, std::string("cannot be read: ") + std::strerror(errno)};
  return {Verdict::kOk, "exists, readable"};
}

// What a DOS path's resolution failure means for a person.
std::string resolution_failure(int number, char drive) {
  const std::string letter = std::string(1, drive) + ":";
  switch (number) {
    case err::kBadFileName:
      return "not a DOS path that the platform accepts (" + described_error(number) + ")";
    case err::kDeviceUnavailable:
      return "drive " + letter + " is not mapped: set CLEARWARDEN_DRIVE_" + std::string(1, drive) +
             " to the host folder";
    case err::kDiskNotReady:
      return "drive " + letter + "'s folder is missing or cannot be read";
    case err::kPathNotFound:
      return "the folder does not exist (or is a file, a link, or another file system)";
    default:
      return described_error(number);
  }
}

// Hints about the settings line's bytes that explain a refusal or a miss.
std::string line_hints(const std::string& line) {
  std::vector<std::string> hints;
  if (line.find('\n') != std::string::npos)
    hints.push_back(
        "the line ends in LF only: a line ends at CR, so the LF and what follows belong to the "
        "line; end it with CR LF (printf 'T:\\\\\\r\\n')");
  if (line.find('\t') != std::string::npos) hints.push_back("it holds a tab");
  if (!line.empty() && line.front() == ' ') hints.push_back("it begins with a blank");
  if (!line.empty() && line.back() == ' ') hints.push_back("it ends with a blank");
  if (!line.empty() && line.front() == '/')
    hints.push_back(
        "it is a Linux path: name a drive instead, map it onto the folder "
        "(CLEARWARDEN_DRIVE_T=/the/folder) and write T:\\");
  if (line.starts_with(kByteOrderMark))
    hints.push_back(
        "it begins with the byte-order mark that some editors write (<EF><BB><BF>): save the "
        "file without it");
  std::string text;
  for (const std::string& hint : hints) text += (text.empty() ? "" : "; ") + hint;
  return text;
}

struct TreeSummary {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::vector<Keeping> kept;  // what the deletion rule keeps inside, and what cannot be read
  // The folders that stay because something below them stays, the tree's own among them.
  std::set<std::string> kept_folders;
  bool too_deep = false;
};

// What the tree command would remove below the directory `name` of `parent_fd`: every entry
// that the deletion rule lets go (newcomers stay, with the folders above them; other file
// systems are never entered). Looks only; one descriptor per level, at most kMaxTreeDepth
// levels.
void summarize_tree(int parent_fd, dev_t device, const std::string& name,
                    const std::string& host_path, const std::optional<NewcomerRule>& rule,
                    TreeSummary& summary) {
  struct Level {
    UniqueFd fd;
    std::string path;
    std::vector<std::string> pending;
    bool keeps = false;  // something below stays, and so does this folder
  };
  std::vector<Level> levels;
  auto kept = [&](Keeping keeping) {
    summary.kept.push_back(std::move(keeping));
    if (!levels.empty()) levels.back().keeps = true;
  };
  auto kept_by_rule = [&](const std::string& child, const std::string& path,
                          const EntryStatus& st) {
    const Decision decision = decide(st, EntryPlace::kInsideTree, device, rule);
    if (decision.deletes) return false;
    kept({child, path,
          std::string(decision.why) + (st.is_directory() ? ": kept whole, with the folders above it"
                                                         : ": kept, with the folders above it")});
    return true;
  };
  auto enter = [&](int from_fd, const std::string& child, const std::string& path) {
    OpenedSubdirectory opened = open_subdirectory(from_fd, device, child.c_str());
    if (!opened.opened()) {
      if (opened.refusal == SubdirectoryRefusal::kOtherFileSystem)
        kept_by_rule(child, path, opened.status);
      else if (opened.refusal != SubdirectoryRefusal::kMissing)
        kept({child, path, "cannot be entered"});
      return;
    }
    if (kept_by_rule(child, path, opened.status)) return;
    if (static_cast<int>(levels.size()) >= kMaxTreeDepth) {
      summary.too_deep = true;
      return;
    }
    Level level{std::move(opened.fd), path, {}, false};
    levels.push_back(std::move(level));
    Level& here = levels.back();
    try {
      DirectoryReader reader(here.fd.get());
      while (const dirent64* found = reader.next()) {
        const std::string entry_path = path + "/" + found->d_name;
        const std::optional<EntryStatus> st = status_of(here.fd.get(), found->d_name);
        if (!st) continue;
        if (st->is_directory()) {
          here.pending.emplace_back(found->d_name);
        } else if (!kept_by_rule(found->d_name, entry_path, *st)) {
          ++summary.entries;
          summary.bytes += st->size;
        }
      }
    } catch (const DosError& failure) {
      kept({child, path, "cannot be read: " + described_error(failure.number())});
    }
  };
  enter(parent_fd, name, host_path);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.pending.empty()) {
      const bool keeps = top.keeps;
      if (keeps) summary.kept_folders.insert(top.path);
      levels.pop_back();
      if (keeps && !levels.empty()) levels.back().keeps = true;
      if (!keeps) ++summary.entries;  // an emptied folder goes too
      continue;
    }
    const std::string child = std::move(top.pending.back());
    top.pending.pop_back();
    enter(top.fd.get(), child, top.path + "/" + child);
  }
}

class Examiner {
 public:
  explicit Examiner(const Inputs& inputs)
      : inputs_(inputs),
        drives_(DriveMap::from_environment_read_only()),
        files_(drives_),
        run_command_(files_.tree(), inputs.environment),
        log_(STDERR_FILENO, false),
        guards_(files_, run_command_, log_) {
    files_.look_up_now({kIndexFilePath, kSettingsFilePath});
  }

  Report run() {
    look_at_drives();
    const bool settings_known = look_at_settings();
    look_at_interpreter();
    if (settings_known) look_at_temp_folder();
    look_at_drive_c_room();
    if (settings_known) look_at_purge();
    return std::move(report_);
  }

 private:
  void add(std::string part, Verdict verdict, std::string value, std::string detail) {
    report_.configuration.push_back(
        {std::move(part), verdict, std::move(value), std::move(detail)});
  }

  bool drive_c_pending_creation() const {
    struct stat st {};
    return drives_.drive_c_is_default() && lstat(drives_.host_directory('C').c_str(), &st) != 0 &&
           errno == ENOENT;
  }

  void look_at_drives() {
    for (const std::string& ignored : drives_.ignored_mappings())
      add("drive mapping", Verdict::kProblem, "", ignored);
    if (!drives_.is_mapped('C'))
      add("drive C:", Verdict::kProblem, "", drives_.default_drive_note());
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      if (!drives_.is_mapped(letter)) continue;
      const std::string& folder = drives_.host_directory(letter);
      const std::string part = std::string("drive ") + letter + ":";
      if (letter == 'C' && drives_.drive_c_is_default()) {
        const std::string pending = drives_.default_drive_pending(inputs_.interpreter_beside);
        const std::string& note = drives_.default_drive_note();
        if (drive_c_pending_creation()) {
          add(part, Verdict::kNote, folder, "the default drive C:; " + pending);
          continue;
        }
        FolderState state = folder_state(folder);
        std::string detail = "the default drive C:; " + state.detail;
        if (!note.empty()) detail += "; " + note;
        if (state.verdict == Verdict::kOk && !pending.empty()) {
          state.verdict = Verdict::kNote;
          detail += "; " + pending;
        }
        add(part, state.verdict, folder, detail);
      } else {
        const FolderState state = folder_state(folder);
        add(part, state.verdict, folder,
            "CLEARWARDEN_DRIVE_" + std::string(1, letter) + "; " + state.detail);
      }
    }
  }

  // Whether a run can write its listing and index on drive C: as it stands: the same
  // question, and the same words, as the run's own before its listing.
  void look_at_drive_c_room() {
    if (!drives_.is_mapped('C') || drive_c_pending_creation()) return;
    HostDirectory* root = nullptr;
    try {
      root = &files_.tree().directory('C', {});
    } catch (const DosError&) {
      return;  // the drive's own verdict says why
    }
    HostDirectory* temp = report_.temp_host_path.empty() ? nullptr : temp_folder(nullptr);
    const std::string& folder = drives_.host_directory('C');
    if (const std::optional<DriveCProblem> problem = drive_c_problem(
            root->fd.get(), folder, temp ? temp->fd.get() : -1, {kIndexFileName, kListingFileName}))
      add("drive C: files", Verdict::kProblem, folder, problem->words);
  }

  // The settings line as the settings phase reads it. False when it cannot be known.
  bool look_at_settings() {
    const std::string part = std::string("settings file ") + kSettingsFilePath;
    if (drive_c_pending_creation()) {
      add(part, Verdict::kNote, "", std::string("a run creates it with ") + kDefaultTempDirectory);
      report_.temp_directory = std::string(kDefaultTempDirectory) + "\\";
      return true;
    }
    std::string line;
    bool opened = false;
    try {
      read_settings_bytes();
      files_.open(kSettingsFilePath, kSettingsNumber, OpenMode::kReadLines);
      opened = true;
      line = files_.at_end(kSettingsNumber) ? "" : files_.read_line(kSettingsNumber);
      files_.close(kSettingsNumber);
    } catch (const DosError& failure) {
      if (opened) {
        // The first line is there and cannot be read whole: a run never replaces it.
        files_.close_all();
        add("settings line", Verdict::kProblem, "",
            unreadable_settings_reason(failure.number(), settings_line_length()) +
                "; bytes: " + report_.settings_bytes);
        return false;
      }
      files_.close_all();
      if (failure.number() == err::kFileNotFound) {
        add(part, Verdict::kNote, "",
            std::string("missing: a run creates it with ") + kDefaultTempDirectory);
        report_.temp_directory = std::string(kDefaultTempDirectory) + "\\";
        return true;
      }
      add(part, Verdict::kProblem, "",
          "cannot be read: " + described_error(failure.number()) +
              (failure.number() == err::kPathFileAccess
                   ? "; it must be a regular file, not a link or a folder"
                   : ""));
      return false;
    }
    if (line.empty()) {
      add("settings line", Verdict::kNote, "",
          std::string("empty: a run writes ") + kDefaultTempDirectory +
              " into the file and uses it");
      report_.temp_directory = std::string(kDefaultTempDirectory) + "\\";
      return true;
    }
    const std::string hints = line_hints(line);
    add("settings line", hints.empty() ? Verdict::kOk : Verdict::kNote, visible_bytes(line),
        hints.empty() ? "bytes: " + report_.settings_bytes
                      : "bytes: " + report_.settings_bytes + "; " + hints);
    report_.temp_directory = line.back() == '\\' ? line : line + "\\";
    return true;
  }

  std::optional<std::size_t> settings_line_length() {
    try {
      UniqueFd fd = files_.open_file(kSettingsFilePath, OpenMode::kReadLines);
      FdSource source(fd.get());
      return first_line_length(source);
    } catch (const DosError&) {
      return std::nullopt;
    }
  }

  void read_settings_bytes() {
    UniqueFd fd = files_.open_file(kSettingsFilePath, OpenMode::kReadLines);
    std::string bytes(kShownBytes, '\0');
    std::size_t size = 0;
    while (size < bytes.size()) {
      const ssize_t count = ::read(fd.get(), bytes.data() + size, bytes.size() - size);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      size += static_cast<std::size_t>(count);
    }
    bytes.resize(size);
    // The first line and its line end: up to the first CR and a LF right after it.
    const std::size_t cr = bytes.find('\r');
    if (cr != std::string::npos)
      bytes.resize(cr + 1 + (cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? 1 : 0));
    report_.settings_bytes =
        visible_bytes(bytes) + (cr == std::string::npos && size == kShownBytes ? "..." : "");
  }

  // The interpreter that COMSPEC names, as the run-command operation finds it.
  void look_at_interpreter() {
    const std::string comspec = comspec_dos_path(inputs_.environment);
    const std::string value = "COMSPEC=" + comspec;
    std::optional<std::string> host = run_command_.interpreter_host_path();
    std::string before;
    if (names_default_link(comspec)) {
      const std::string root = drives_.host_directory('C');
      const InterpreterLinkState link = examine_interpreter_link(root, inputs_.interpreter_beside);
      if (link.need == InterpreterLinkState::Need::kPutRight) {
        before = link.why + "; ";
        host = inputs_.interpreter_beside;
      } else if (link.need == InterpreterLinkState::Need::kLeftAsIs) {
        before = link.why + "; ";
      }
    }
    if (!host) {
      add("interpreter", Verdict::kProblem, value,
          before +
              "names no file on the mapped drives: the listing command cannot start "
              "(error 5)");
      return;
    }
    struct stat st {};
    std::string where = *host;
    if (lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t length = readlink(host->c_str(), target, sizeof target - 1);
      if (length > 0) where += " -> " + std::string(target, static_cast<std::size_t>(length));
    }
    if (stat(host->c_str(), &st) != 0) {
      add("interpreter", Verdict::kProblem, value,
          before + where + ": a link that leads nowhere (" + std::strerror(errno) +
              "): the listing command cannot start");
      return;
    }
    if (!S_ISREG(st.st_mode) || access(host->c_str(), X_OK) != 0) {
      add("interpreter", Verdict::kProblem, value,
          before + where + ": not an executable file: the listing command cannot start");
      return;
    }
    add("interpreter", before.empty() ? Verdict::kOk : Verdict::kNote, value,
        before + where + ": executable");
  }

  // Whether COMSPEC names the default drive C:'s own COMMAND.COM link.
  bool names_default_link(const std::string& comspec) const {
    if (!drives_.drive_c_is_default()) return false;
    try {
      const DosPath path = make_absolute(comspec, PathForm::kShaped, Wildcards::kRefused,
                                         [this](char letter) { return drives_.is_mapped(letter); });
      return path.drive == 'C' && path.directories.empty() && path.name == "COMMAND.COM";
    } catch (const DosError&) {
      return false;
    }
  }

  // The temp folder's DOS path resolved as the run's guards resolve it.
  HostDirectory* temp_folder(int* failure) {
    try {
      const DosPath path =
          make_absolute(report_.temp_directory, PathForm::kShaped, Wildcards::kRefused,
                        [this](char letter) { return drives_.is_mapped(letter); });
      temp_drive_ = path.drive;
      temp_is_default_ = path.drive == 'C' && path.name.empty() &&
                         path.directories == std::vector<std::string>{"WINDOWS", "TEMP"};
      return &files_.tree().directory(path.drive, path.components());
    } catch (const DosError& error) {
      if (failure) *failure = error.number();
      return nullptr;
    }
  }

  void look_at_temp_folder() {
    const std::string value = report_.temp_directory;
    // As the run asks it: the scope guard, then the folder pinned for the purge.
    const std::optional<std::string> refusal = guards_.temp_folder_refusal(report_.temp_directory);
    if (refusal) {
      refused_ = *refusal;
      const std::string hints = line_hints(report_.temp_directory);
      add("temp folder", Verdict::kProblem, visible_bytes(value),
          "refused by the scope guard: " + *refusal + "; a run deletes and records nothing" +
              (hints.empty() ? "" : "; " + hints));
      return;
    }
    int failure = 0;
    HostDirectory* folder = temp_folder(&failure);
    if (!folder) {
      if (temp_is_default_ && drive_c_pending_creation()) {
        add("temp folder", Verdict::kNote, value,
            "a run creates it with the default drive C: at " + drives_.host_directory('C') +
                "/WINDOWS/TEMP");
        return;
      }
      const std::string hints = line_hints(report_.temp_directory);
      add("temp folder", Verdict::kProblem, visible_bytes(value),
          resolution_failure(failure, temp_drive_) + "; a run deletes nothing and records nothing" +
              (hints.empty() ? "" : "; " + hints));
      return;
    }
    report_.temp_host_path = folder->host_path;
    add("temp folder", Verdict::kOk, value, "the host folder " + folder->host_path);
  }

  void look_at_purge() {
    if (!refused_.empty()) {
      report_.nothing_deleted_because = "the temp folder is refused: " + refused_;
    } else if (report_.temp_host_path.empty()) {
      report_.nothing_deleted_because = "the temp folder cannot be found";
    }
    try {
      files_.tree().directory('C', {});
      files_.open(kIndexFilePath, kIndexNumber, OpenMode::kReadLines);
    } catch (const DosError& failure) {
      files_.close_all();
      const bool no_index_yet =
          failure.number() == err::kFileNotFound || drive_c_pending_creation();
      // An index that is there and cannot be read (a folder or a special file of that name,
      // or no permission) cannot be replaced either: no run deletes anything while it stays.
      index_unusable_ = !no_index_yet;
      if (index_unusable_)
        add("index", Verdict::kProblem, kIndexFilePath,
            "cannot be read: " + described_error(failure.number()) +
                "; no run deletes anything until it can be");
      if (report_.nothing_deleted_because.empty())
        report_.nothing_deleted_because =
            no_index_yet ? "there is no index yet: the next run only records what the folder holds"
                         : "the index " + std::string(kIndexFilePath) +
                               " cannot be read: " + described_error(failure.number());
      look_at_folder_entries();
      return;
    }
    if (report_.nothing_deleted_because.empty()) {
      if (const std::optional<std::string> why = guards_.begin_purge(report_.temp_directory))
        report_.nothing_deleted_because = *why;
      guards_.purge_ended();
    }
    if (report_.nothing_deleted_because.empty()) newcomer_rule_ = current_rule();
    try {
      while (!files_.at_end(kIndexNumber)) {
        std::string line;
        bool whole = false;
        try {
          line = files_.read_line(kIndexNumber);
          whole = files_.last_line_whole(kIndexNumber);
        } catch (const DosError& failure) {
          report_.keepings.push_back(
              {"(a line)", "", "cannot be read as a line: " + described_error(failure.number())});
          continue;
        }
        look_at_line(line, whole);
      }
    } catch (const DosError& failure) {
      report_.keepings.push_back(
          {"(the rest of the index)", "", "cannot be read: " + described_error(failure.number())});
    }
    files_.close_all();
    look_at_folder_entries();
  }

  // The newcomer rule that the purge goes by (the record was found valid and for this
  // folder by the run's own guard).
  std::optional<NewcomerRule> current_rule() {
    HostDirectory* folder = temp_folder(nullptr);
    if (!folder) return std::nullopt;
    const StoredRecord stored = read_listing_record(files_.tree().directory('C', {}).fd.get());
    if (stored.state != RecordState::kValid) return std::nullopt;
    return NewcomerRule{stored.record.listing_began, has_foreign_clock(folder->fd.get())};
  }

  void keep(const std::string& what, const std::string& host_path, const std::string& why) {
    report_.keepings.push_back({what, host_path, why});
    if (!host_path.empty()) accounted_.insert(host_path);
  }

  // Why the deletion rule keeps an entry, in the check's words.
  std::string why_kept(const Decision& decision) const {
    if (decision.why == kNewcomerReason) return newcomer_why();
    if (decision.why == kReadOnlyReason)
      return "read-only (owner write bit clear): kept, and tried again next run";
    return std::string(decision.why);
  }

  std::string newcomer_why() const {
    return "born at or after the previous listing began (" +
           moment_text(newcomer_rule_->listing_began) +
           (newcomer_rule_->foreign_clock ? ", less an hour for another machine's clock" : "") +
           "): a newcomer, never deleted";
  }

  // What an index line (as is_index_entry has it) names: the directory its last name lies
  // in, resolved as delete-files and the tree command resolve it, and that name.
  struct LineTarget {
    HostDirectory* dir = nullptr;
    std::string name;
  };
  LineTarget target_of(const std::string& line) {
    const bool directory = line.back() == '\\';
    DosPath path = make_absolute(report_.temp_directory + line, PathForm::kShaped,
                                 directory ? Wildcards::kRefused : Wildcards::kAllowed,
                                 [this](char letter) { return drives_.is_mapped(letter); });
    std::string name = path.name;
    if (directory) {
      name = path.directories.back();
      path.directories.pop_back();
    }
    return {&files_.tree().directory(path.drive, path.directories), name};
  }

  // The host path of the entry that an index line names, or "" for none (or a pattern).
  std::string host_path_named_by(const std::string& line) {
    if (has_index_wildcards(line)) return {};
    try {
      const LineTarget target = target_of(line);
      const IndexedEntry* entry = files_.tree().find(*target.dir, target.name);
      return entry ? target.dir->host_path + "/" + entry->host_name : std::string();
    } catch (const DosError&) {
      return {};
    }
  }

  // A line with a wildcard: the files it matches, in the order delete-files takes them,
  // each deleted until the deletion rule keeps one, and the line stops there; a newcomer is
  // passed over.
  void look_at_pattern(const std::string& line, const LineTarget& target) {
    bool matched = false;
    for (const IndexedEntry& entry : target.dir->index.entries()) {
      if (!is_deletable_match(entry) || !wildcard_matches(target.name, entry.dos_name)) continue;
      matched = true;
      const std::string host_path = target.dir->host_path + "/" + entry.host_name;
      if (deleted_.count(host_path)) continue;  // a line before deletes it
      const std::optional<EntryStatus> status =
          status_of(target.dir->fd.get(), entry.host_name.c_str());
      if (!status) continue;
      const Decision decision =
          decide(*status, EntryPlace::kTopFile, target.dir->device, newcomer_rule_);
      if (decision.newcomer) {
        keep(line, host_path, why_kept(decision) + "; the line passes over it");
        continue;
      }
      if (!decision.deletes) {
        keep(line, host_path,
             why_kept(decision) +
                 "; the line stops here: the files it matches after this one "
                 "stay this run");
        return;
      }
      deleted_.insert(host_path);
      accounted_.insert(host_path);
      report_.deletions.push_back(
          {line, entry.dos_name, host_path, status->is_link() ? "link" : "file", status->size, 1});
    }
    if (!matched) keep(line, "", "matches nothing in the folder");
  }

  void look_at_line(const std::string& line, bool whole) {
    if (!is_index_entry(line)) {
      keep(visible_bytes(line), "",
           "names nothing inside the folder (a drive, a leading \\, a . or .. component, a "
           "blank or a control byte)");
      return;
    }
    if (!whole) {
      keep(line, "", "the last line has no CR LF: its writer did not finish it");
      return;
    }
    if (!report_.nothing_deleted_because.empty()) {
      // With the entry it names, so that the folder's entries below do not give that one
      // again as one that no line names.
      keep(line, host_path_named_by(line),
           "nothing is deleted this run: " + report_.nothing_deleted_because);
      return;
    }
    if (!temp_folder(nullptr)) return;
    const bool directory = line.back() == '\\';
    LineTarget target;
    try {
      target = target_of(line);
    } catch (const DosError& failure) {
      keep(line, "", "names nothing: " + described_error(failure.number()));
      return;
    }
    if (has_index_wildcards(line)) {
      look_at_pattern(line, target);
      return;
    }
    HostDirectory* folder = target.dir;
    const IndexedEntry* entry = files_.tree().find(*folder, target.name);
    if (!entry) {
      keep(line, "", "matches nothing in the folder");
      return;
    }
    const std::string host_path = folder->host_path + "/" + entry->host_name;
    if (deleted_.count(host_path)) {
      keep(line, host_path, "named again: the line before already deletes it");
      return;
    }
    if (entry->hidden) {
      keep(line, host_path, "hidden (its name begins with \".\"): never deleted");
      return;
    }
    const std::optional<EntryStatus> status = status_of(folder->fd.get(), entry->host_name.c_str());
    if (!status) {
      keep(line, host_path, "cannot be looked at");
      return;
    }
    if (entry->kind == EntryKind::kSystem ||
        (entry->kind == EntryKind::kDirectory && !HostTree::may_enter(*folder, *entry))) {
      keep(line, host_path, "a system entry or another file system: never deleted or entered");
      return;
    }
    if (directory) {
      look_at_tree(line, *folder, *entry, *status, host_path);
      return;
    }
    if (entry->kind != EntryKind::kFile) {
      keep(line, host_path, "a folder, named without \"\\\": deleting files matches no folder");
      return;
    }
    const Decision decision = decide(*status, EntryPlace::kTopFile, folder->device, newcomer_rule_);
    if (!decision.deletes) {
      keep(line, host_path, why_kept(decision));
      return;
    }
    deleted_.insert(host_path);
    accounted_.insert(host_path);
    report_.deletions.push_back(
        {line, entry->dos_name, host_path, status->is_link() ? "link" : "file", status->size, 1});
  }

  void look_at_tree(const std::string& line, HostDirectory& folder, const IndexedEntry& entry,
                    const EntryStatus& status, const std::string& host_path) {
    if (entry.kind != EntryKind::kDirectory) {
      keep(line, host_path, "named as a folder, but it is a file or a link: left alone");
      return;
    }
    const Decision decision =
        decide(status, EntryPlace::kTopDirectory, folder.device, newcomer_rule_);
    if (!decision.deletes) {
      keep(line, host_path, why_kept(decision));
      return;
    }
    TreeSummary summary;
    summarize_tree(folder.fd.get(), folder.device, entry.host_name, host_path, newcomer_rule_,
                   summary);
    deleted_.insert(host_path);
    accounted_.insert(host_path);
    for (Keeping& kept : summary.kept) report_.keepings.push_back(std::move(kept));
    if (summary.too_deep)
      report_.keepings.push_back(
          {line, host_path,
           "deeper than " + std::to_string(kMaxTreeDepth) +
               " levels: the check did not look further (a run removes it all the same)"});
    if (summary.kept.empty()) {
      report_.deletions.push_back(
          {line, entry.dos_name, host_path, "directory tree", summary.bytes, summary.entries});
      return;
    }
    // Something inside stays, and so does the tree: what goes is each entry of its kept
    // folders that nothing inside keeps, as the tree command removes it.
    std::set<std::string> kept_paths;
    for (const Keeping& kept : report_.keepings) kept_paths.insert(kept.host_path);
    list_parts_that_go(line, entry.dos_name, folder, entry.host_name, host_path, summary,
                       kept_paths);
  }

  // The entries below the kept folders of a tree that go, each as one deletion; the kept
  // folders themselves as kept. One descriptor per level of kept folders.
  void list_parts_that_go(const std::string& line, const std::string& dos_name,
                          const HostDirectory& folder, const std::string& host_name,
                          const std::string& host_path, const TreeSummary& summary,
                          const std::set<std::string>& kept_paths) {
    struct Pending {
      UniqueFd fd;
      std::string path;
    };
    std::vector<Pending> pending;
    OpenedSubdirectory top = open_subdirectory(folder.fd.get(), folder.device, host_name.c_str());
    if (!top.opened()) return;
    pending.push_back({std::move(top.fd), host_path});
    while (!pending.empty()) {
      Pending here = std::move(pending.back());
      pending.pop_back();
      report_.keepings.push_back({line, here.path, "holds entries that stay: kept with them"});
      try {
        DirectoryReader reader(here.fd.get());
        while (const dirent64* found = reader.next()) {
          const std::string path = here.path + "/" + found->d_name;
          if (kept_paths.count(path)) continue;
          const std::optional<EntryStatus> st = status_of(here.fd.get(), found->d_name);
          if (!st) continue;
          if (!st->is_directory()) {
            report_.deletions.push_back(
                {line, dos_name, path,
                 st->is_link() ? "link in a kept tree" : "file in a kept tree", st->size, 1});
            continue;
          }
          if (summary.kept_folders.count(path)) {
            OpenedSubdirectory opened =
                open_subdirectory(here.fd.get(), folder.device, found->d_name);
            if (opened.opened()) pending.push_back({std::move(opened.fd), path});
            continue;
          }
          TreeSummary part;
          summarize_tree(here.fd.get(), folder.device, found->d_name, path, newcomer_rule_, part);
          report_.deletions.push_back(
              {line, dos_name, path, "directory tree in a kept tree", part.bytes, part.entries});
        }
      } catch (const DosError&) {
        // Told already by the summary: the folder cannot be read.
      }
    }
  }

  // The folder's entries that no line accounts for: hidden and system ones, which a run
  // never lists, and the ones the next run records for the run after it.
  void look_at_folder_entries() {
    HostDirectory* folder = report_.temp_host_path.empty() ? nullptr : temp_folder(nullptr);
    if (!folder || !refused_.empty()) return;
    for (const IndexedEntry& entry : folder->index.entries()) {
      const std::string host_path = folder->host_path + "/" + entry.host_name;
      if (accounted_.count(host_path)) continue;
      std::string why;
      if (entry.hidden)
        why = "hidden (its name begins with \".\"): never listed or deleted";
      else if (entry.kind == EntryKind::kSystem ||
               (entry.kind == EntryKind::kDirectory && !HostTree::may_enter(*folder, entry)))
        why = "a system entry (socket, FIFO, device) or another file system: never listed";
      else if (entry.ambiguous)
        why = "its DOS name is shared with another entry: never listed or deleted by name";
      else if (index_unusable_)
        why = "not in the index, and no run records it while the index cannot be replaced";
      else
        why = "not in the index: the next run records it as " + entry.dos_name +
              ", the run after deletes it";
      keep(entry.host_name, host_path, why);
    }
  }

  const Inputs& inputs_;
  Report report_;
  DriveMap drives_;
  HostDosFiles files_;
  RunCommand run_command_;
  RunLog log_;
  HostRunGuards guards_;
  std::string refused_;
  char temp_drive_ = 'C';
  bool temp_is_default_ = false;
  bool index_unusable_ = false;  // there, but cannot be read, so no run can replace it
  std::optional<NewcomerRule> newcomer_rule_;
  std::set<std::string> deleted_;
  std::set<std::string> accounted_;
};

}  // namespace

bool Report::works() const {
  for (const ConfigItem& item : configuration)
    if (item.verdict == Verdict::kProblem) return false;
  return true;
}

Report examine(const Inputs& inputs) { return Examiner(inputs).run(); }

std::string visible_bytes(const std::string& bytes) {
  if (bytes.empty()) return "(empty)";
  std::string text;
  // A byte-order mark at the start shows as nothing at all.
  const std::size_t start = bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (start) text += "<EF><BB><BF>";
  for (std::size_t i = start; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      text += "<CR>";
    } else if (byte == '\n') {
      text += "<LF>";
    } else if (byte == '\t') {
      text += "<TAB>";
    } else if (byte == ' ' &&
               (i == 0 || i + 1 == bytes.size() || bytes[i + 1] == '\r' || bytes[i + 1] == '\n')) {
      text += "<SP>";
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      text += hex;
    } else {
      text += static_cast<char>(byte);
    }
  }
  return text;
}

}  // namespace cw::check
