// The configuration as a run finds it: the drives, the settings line, the interpreter, the
// temp folder and the room for the run's own files on drive C:.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "check/examiner.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/line_format.h"
#include "drives/trusted_way.h"
#include "host/fd_stream.h"
#include "host/unique_fd.h"
#include "log/run_metrics.h"
#include "log/run_metrics_file.h"
#include "phases/drive_room.h"
#include "phases/own_files.h"
#include "phases/settings_fault.h"
#include "phases/settings_line_hint.h"
#include "phases/settings_phase.h"

namespace cw::check {
namespace {

constexpr int kSettingsNumber = 1;
// How many bytes of the settings file are shown: a first line longer than this is cut.
constexpr std::size_t kShownBytes = 160;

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
      return "no folder of that path can be entered";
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
  if (const std::optional<std::string> hint = host_path_hint(line)) hints.push_back("it " + *hint);
  if (line.starts_with(kByteOrderMark))
    hints.push_back(
        "it begins with the byte-order mark that some editors write (<EF><BB><BF>): save the "
        "file without it");
  std::string text;
  for (const std::string& hint : hints) text += (text.empty() ? "" : "; ") + hint;
  return text;
}

}  // namespace

bool Examiner::drive_c_pending_creation() const {
  struct stat st {};
  return drives_.drive_c_is_default() && lstat(drives_.host_directory('C').c_str(), &st) != 0 &&
         errno == ENOENT;
}

void Examiner::look_at_drives() {
  for (const std::string& ignored : drives_.ignored_mappings())
    add("drive mapping", Verdict::kProblem, "", ignored);
  if (!drives_.is_mapped('C')) add("drive C:", Verdict::kProblem, "", drives_.default_drive_note());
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
void Examiner::look_at_drive_c_room() {
  if (!drives_.is_mapped('C') || drive_c_pending_creation()) return;
  HostDirectory* root = files_.tree().root_if_reachable('C');
  if (!root) return;  // the drive's own verdict says why
  HostDirectory* temp = report_.temp_host_path.empty() ? nullptr : temp_folder(nullptr);
  const std::string& folder = drives_.host_directory('C');
  if (const std::optional<DriveCProblem> problem = drive_c_problem(
          root->fd.get(), folder, temp ? temp->fd.get() : -1, {kIndexFileName, kListingFileName})) {
    add("drive C: files", Verdict::kProblem, folder, problem->words);
    report_.configuration.back().stops_every_run = problem->key != "drive-c-full";
  }
}

// The settings line as the settings phase reads it. False when it cannot be known.
bool Examiner::look_at_settings() {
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
    files_.close_all();
    if (opened) {
      // The first line is there and cannot be read whole: a run never replaces it.
      const SettingsFault fault{SettingsFault::Stage::kFirstLine, failure.number(),
                                failure.host_errno()};
      add("settings line", Verdict::kProblem, "",
          settings_fault_reason(fault, files_) + "; bytes: " + report_.settings_bytes);
      return false;
    }
    if (failure.number() == err::kFileNotFound) {
      add(part, Verdict::kNote, "",
          std::string("missing: a run creates it with ") + kDefaultTempDirectory);
      report_.temp_directory = std::string(kDefaultTempDirectory) + "\\";
      return true;
    }
    if (says_no_settings_file(failure)) {
      // Drive C: or its root is not there: the drive's own verdict says more.
      add(part, Verdict::kProblem, "", "cannot be read: " + described_error(failure.number()));
      return false;
    }
    // There, and no regular file that can be read: a run never replaces it.
    const SettingsFault fault{SettingsFault::Stage::kOpen, failure.number(), failure.host_errno()};
    add(part, Verdict::kProblem, "", settings_fault_reason(fault, files_));
    return false;
  }
  if (line.empty()) {
    add("settings line", Verdict::kNote, "",
        std::string("empty: a run writes ") + kDefaultTempDirectory + " into the file and uses it");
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

void Examiner::read_settings_bytes() {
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
void Examiner::look_at_interpreter() {
  const std::string comspec = comspec_dos_path(inputs_.environment);
  const std::string value = "COMSPEC=" + comspec;
  std::optional<std::string> host = run_command_.interpreter_host_path();
  std::string before;
  // The folder where a run puts the link right before it starts the interpreter through it.
  std::optional<std::string> link_folder;
  if (names_default_link(comspec)) {
    const std::string root = drives_.host_directory('C');
    const InterpreterLinkState link = examine_interpreter_link(root, inputs_.interpreter_beside);
    if (link.need == InterpreterLinkState::Need::kPutRight) {
      before = link.why + "; ";
      host = inputs_.interpreter_beside;
      link_folder = root;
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
  // As the run-command operation asks it before every start.
  std::optional<std::string> distrust = untrusted_way(*host, geteuid());
  if (!distrust && link_folder) {
    // A drive C: that a run has yet to create is made by the runner inside the folder that
    // is there already: that one's way is the one to trust.
    std::string folder = *link_folder;
    struct stat there {};
    while (folder.size() > 1 && lstat(folder.c_str(), &there) != 0 && errno == ENOENT)
      folder = folder.substr(0, std::max<std::size_t>(folder.find_last_of('/'), 1));
    distrust = untrusted_way(folder, geteuid());
  }
  if (distrust) {
    add("interpreter", Verdict::kProblem, value,
        before + where + ": not started (error 5): " + *distrust +
            ": the temp folder can be neither listed nor cleaned");
    return;
  }
  add("interpreter", before.empty() ? Verdict::kOk : Verdict::kNote, value,
      before + where + ": executable");
}

void Examiner::look_at_metrics() {
  const MetricsSetting setting = metrics_setting_from_environment();
  if (setting.path.empty()) return;
  const std::string value = std::string(kMetricsVariable) + "=" + setting.path;
  // A metrics file never stops a run: at worst a run says why it wrote none.
  if (const std::optional<std::string> problem = metrics_path_problem(setting.path)) {
    add("metrics", Verdict::kNote, value, *problem + ": the runs write no metrics");
    return;
  }
  add("metrics", Verdict::kOk, value,
      "written at the end of each run" +
          (setting.instance.empty()
               ? std::string(", without an instance label")
               : ", with the label instance=\"" + escaped_label_value(setting.instance) + "\""));
}

// Whether COMSPEC names the default drive C:'s own COMMAND.COM link.
bool Examiner::names_default_link(const std::string& comspec) const {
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
HostDirectory* Examiner::temp_folder(int* failure) {
  try {
    const DosPath path =
        make_absolute(report_.temp_directory, PathForm::kShaped, Wildcards::kRefused,
                      [this](char letter) { return drives_.is_mapped(letter); });
    temp_drive_ = path.drive;
    temp_is_default_ = path.drive == 'C' && path.name.empty() &&
                       path.directories == std::vector<std::string>{"WINDOWS", "TEMP"};
    return &files_.tree().directory(path.drive, path.components());
  } catch (const NoFolderThere& none) {
    if (failure) *failure = none.number();
    // Said only of a folder that is not there: anything else is said for what it is.
    no_folder_why_ = (none.missing() ? "the folder does not exist: " : "no folder: ") + none.why();
    return nullptr;
  } catch (const DosError& error) {
    if (failure) *failure = error.number();
    return nullptr;
  }
}

void Examiner::look_at_temp_folder() {
  const std::string value = report_.temp_directory;
  // As the run asks it: the scope guard, then the folder pinned for the purge.
  temp_folder_ = TempFolder{report_.temp_directory, std::nullopt};
  const std::optional<std::string> refusal = guards_.admit_temp_folder(temp_folder_);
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
    const std::string why =
        no_folder_why_.empty() ? resolution_failure(failure, temp_drive_) : no_folder_why_;
    add("temp folder", Verdict::kProblem, visible_bytes(value),
        why + "; a run deletes nothing and records nothing" + (hints.empty() ? "" : "; " + hints));
    return;
  }
  report_.temp_host_path = folder->host_path;
  add("temp folder", Verdict::kOk, value, "the host folder " + folder->host_path);
}

}  // namespace cw::check
