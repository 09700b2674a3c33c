#include "file_services/host_dos_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dos/dos_error.h"
#include "dos/line_format.h"
#include "dos/wildcard.h"
#include "drives/host_folder_walk.h"
#include "host/entry_status.h"
#include "host/fd_stream.h"
#include "host/host_errors.h"
#include "safety/deletion_rule.h"

namespace cw {

struct HostDosFiles::OpenFile {
  OpenMode mode;
  UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  std::unique_ptr<FdSource> source;
  std::unique_ptr<FdSink> sink;
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<LineWriter> writer;
};

bool is_deletable_match(const IndexedEntry& entry) {
  return !entry.removed && !entry.ambiguous && !entry.hidden && entry.kind == EntryKind::kFile;
}

HostDosFiles::HostDosFiles(const DriveMap& drives, Lookups lookups) : tree_(drives, lookups) {}
HostDosFiles::~HostDosFiles() = default;

DosPath HostDosFiles::absolute(std::string_view name, PathForm form, Wildcards wildcards) const {
  const DriveMap& drives = tree_.drives();
  return make_absolute(name, form, wildcards,
                       [&drives](char letter) { return drives.is_mapped(letter); });
}

HostDosFiles::OpenFile* HostDosFiles::find_open(int number) const {
  if (number < kMinFileNumber || number > kMaxFileNumber) return nullptr;
  return files_[number].get();
}

HostDosFiles::OpenFile& HostDosFiles::open_number(int number) {
  OpenFile* file = find_open(number);
  if (!file) raise(err::kBadFileNumber);
  return *file;
}

bool HostDosFiles::is_open_file(dev_t device, ino_t inode) const {
  for (const int number : open_numbers_) {
    const OpenFile& file = *files_[number];
    if (file.device == device && file.inode == inode) return true;
  }
  return false;
}

void HostDosFiles::open(std::string_view name, int number, OpenMode mode) {
  if (number < kMinFileNumber || number > kMaxFileNumber) raise(err::kBadFileNumber);
  if (files_[number]) raise(err::kFileAlreadyOpen);
  auto file = std::make_unique<OpenFile>();
  file->mode = mode;
  file->fd = open_file(name, mode);
  int error = 0;
  const std::optional<EntryStatus> status = status_of(file->fd.get(), "", &error);
  if (!status) raise_host_error(error, HostOperation::kRead);
  file->device = status->device;
  file->inode = status->inode;
  if (mode == OpenMode::kReadLines) {
    file->source = std::make_unique<FdSource>(file->fd.get());
    file->reader = std::make_unique<LineReader>(*file->source, kFileBufferSize);
  } else if (mode == OpenMode::kWriteLines) {
    file->sink = std::make_unique<FdSink>(file->fd.get());
    file->writer = std::make_unique<LineWriter>(*file->sink, kFileBufferSize);
  }
  files_[number] = std::move(file);
  open_numbers_.push_back(number);
}

UniqueFd HostDosFiles::open_file(std::string_view name, OpenMode mode) {
  const DosPath path = absolute(name, PathForm::kShaped, Wildcards::kRefused);
  if (path.name.empty()) raise(err::kFileNotFound);
  HostDirectory& dir = tree_.directory(path.drive, path.directories);
  UniqueFd fd = open_host_file(dir, path, mode);
  int error = 0;
  const std::optional<EntryStatus> status = status_of(fd.get(), "", &error);
  if (!status) raise_host_error(error, HostOperation::kRead);
  // The entry may have been swapped between the lookup and the open: only a regular file
  // is ever used as one.
  if (!status->is_regular()) raise(err::kPathFileAccess);
  return fd;
}

UniqueFd HostDosFiles::open_host_file(HostDirectory& dir, const DosPath& path, OpenMode mode) {
  const HostOperation operation = mode == OpenMode::kReadLines ? HostOperation::kOpenReadLines
                                  : mode == OpenMode::kWriteLines
                                      ? HostOperation::kOpenWriteLines
                                      : HostOperation::kOpenCreateOrKeep;
  const IndexedEntry* entry = find_entry(dir, path);
  if (!entry) {
    // An ambiguous name is treated like a missing one, and a missing file is created by
    // the name as DOS gave it: never by a host name that another entry might share.
    if (mode == OpenMode::kReadLines) raise(err::kFileNotFound);
    // A "/" is no separator in a DOS name, but the host would take it for one: such a name
    // cannot be created as one entry of this directory.
    if (path.name.find('/') != std::string::npos) raise_host_error(EINVAL, operation);
    int fd = openat(dir.fd.get(), path.name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) raise_host_error(errno, operation);
    tree_.note_added(dir);
    return UniqueFd(fd);
  }
  if (entry->kind != EntryKind::kFile) raise(err::kPathFileAccess);
  const char* host = entry->host_name.c_str();
  if (mode == OpenMode::kCreateOrKeep) {
    // Only makes sure that the file exists: O_PATH needs no permission and changes nothing.
    // A symbolic link opened so shows as a link, and is refused after the open.
    int fd = openat(dir.fd.get(), host, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) raise_host_error(errno, operation);
    return UniqueFd(fd);
  }
  if (mode == OpenMode::kWriteLines) return open_for_writing(dir, host, operation);
  int fd = openat(dir.fd.get(), host, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) raise_host_error(errno, operation);
  return UniqueFd(fd);
}

// Empties an existing file for writing. It is opened before it is emptied, and only the
// file opened is looked at, so nothing swapped in meanwhile is ever emptied. A file with a
// second hard link, whose other name may lie anywhere, is never written: it is replaced by
// a new file of the same name.
UniqueFd HostDosFiles::open_for_writing(HostDirectory& dir, const char* host,
                                        HostOperation operation) {
  const std::optional<EntryStatus> seen = status_of(dir.fd.get(), host);
  if (seen && seen->read_only())
    raise(err::kPathFileAccess);  // checked here, because root ignores the mode bits
  UniqueFd fd(openat(dir.fd.get(), host, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) raise_host_error(errno, operation);
  int error = 0;
  const std::optional<EntryStatus> opened = status_of(fd.get(), "", &error);
  if (!opened) raise_host_error(error, operation);
  if (!opened->is_regular() || opened->read_only()) raise(err::kPathFileAccess);
  if (opened->links > 1) {
    fd.reset();
    if (unlinkat(dir.fd.get(), host, 0) != 0 && errno != ENOENT) raise_host_error(errno, operation);
    fd = UniqueFd(
        openat(dir.fd.get(), host, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) raise_host_error(errno, operation);
    tree_.note_added(dir);
    return fd;
  }
  if (ftruncate(fd.get(), 0) != 0) raise_host_error(errno, operation);
  return fd;
}

void HostDosFiles::look_up_now(const std::vector<std::string>& dos_paths) {
  looked_up_now_.clear();
  for (const std::string& name : dos_paths)
    looked_up_now_.push_back(absolute(name, PathForm::kShaped, Wildcards::kRefused));
}

const IndexedEntry* HostDosFiles::find_entry(HostDirectory& dir, const DosPath& path) {
  for (const DosPath& now : looked_up_now_)
    if (now == path) return tree_.find_now(dir, path.name);
  return tree_.find(dir, path.name);
}

std::string HostDosFiles::read_line(int number) {
  OpenFile& file = open_number(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->read_line();
}

void HostDosFiles::write_line(int number, std::string_view text) {
  OpenFile& file = open_number(number);
  if (!file.writer) raise(err::kBadFileNumber);
  file.writer->write_line(text);
}

bool HostDosFiles::at_end(int number) {
  OpenFile& file = open_number(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->at_end();
}

bool HostDosFiles::last_line_whole(int number) {
  OpenFile& file = open_number(number);
  if (!file.reader) raise(err::kBadFileNumber);
  return file.reader->last_line_whole();
}

void HostDosFiles::close(int number) {
  OpenFile* file = find_open(number);
  if (!file) return;
  std::unique_ptr<OpenFile> closing = std::move(files_[number]);  // freed whatever happens
  open_numbers_.erase(std::find(open_numbers_.begin(), open_numbers_.end(), number));
  if (closing->writer) closing->writer->flush();
}

bool HostDosFiles::any_open() const {
  for (const auto& file : files_)
    if (file) return true;
  return false;
}

void HostDosFiles::close_all() {
  std::optional<DosError> first;
  for (int number = kMinFileNumber; number <= kMaxFileNumber; ++number) {
    try {
      close(number);
    } catch (const DosError& failure) {
      if (!first) first = failure;
    }
  }
  if (first) throw *first;
}

void HostDosFiles::delete_files(std::string_view name) {
  const DosPath path = absolute(name, PathForm::kShaped, Wildcards::kAllowed);
  if (path.name.empty()) raise(err::kFileNotFound);
  HostDirectory* dir = nullptr;
  try {
    dir = &tree_.directory(path.drive, path.directories);
  } catch (const RefusedWay& refused) {
    kept_on_the_way(name, refused);
    raise(err::kFileNotFound);
  } catch (const DosError& failure) {
    // A missing directory means no file matches.
    if (failure.number() == err::kPathNotFound) raise(err::kFileNotFound);
    throw;
  }
  if (!has_wildcards(path.name)) {
    const IndexedEntry* entry = find_entry(*dir, path);
    if (!entry || !is_deletable_match(*entry)) raise(err::kFileNotFound);
    delete_match(*dir, *entry);
    return;
  }
  bool matched = false;
  for (const IndexedEntry& entry : dir->index.entries()) {
    if (!is_deletable_match(entry) || !wildcard_matches(path.name, entry.dos_name)) continue;
    // The matching files one by one, until one may not be deleted; newcomers, which the
    // previous listing never saw, do not count as matches.
    if (delete_match(*dir, entry, true)) matched = true;
  }
  if (!matched) raise(err::kFileNotFound);
}

namespace {

std::string host_refusal(int error) {
  return std::string("the host refused: ") + std::strerror(error);
}

}  // namespace

void HostDosFiles::kept_on_the_way(std::string_view dos_path, const RefusedWay& refused) {
  // What the path names stays, as any entry kept, and the log says why.
  if (events_)
    events_->kept(refused.where().empty() ? std::string(dos_path) : refused.where(),
                  refused.reason(), refused.why());
}

void HostDosFiles::keep(const HostDirectory& dir, std::string_view host, KeepReason reason,
                        std::string_view why, int error) {
  if (events_) events_->kept(dir.host_path + "/" + std::string(host), reason, why);
  raise(error);
}

void HostDosFiles::raise_gone_or_host_error(HostDirectory& dir, const IndexedEntry& entry,
                                            int error, HostOperation operation) {
  // An entry that has gone (a tree command removed it, or someone else did) is gone from
  // the index too: it answers for it no more, and keeps nothing of it.
  if (error == ENOENT) dir.index.mark_removed(entry);
  raise_host_error(error, operation);
}

bool HostDosFiles::delete_match(HostDirectory& dir, const IndexedEntry& entry, bool pattern) {
  const PreparedDeletion prepared = prepared_for(dir, entry, pattern);
  return finish(prepared, carry_out(prepared));
}

PreparedDeletion HostDosFiles::prepared_for(HostDirectory& dir, const IndexedEntry& entry,
                                            bool pattern) const {
  PreparedDeletion prepared;
  prepared.dir = &dir;
  prepared.entry = &entry;
  prepared.readings = dir.index.readings();
  prepared.host_name = entry.host_name;
  prepared.pattern = pattern;
  for (const int number : open_numbers_)
    prepared.open_files.emplace_back(files_[number]->device, files_[number]->inode);
  return prepared;
}

std::optional<PreparedDeletion> HostDosFiles::prepare_deletion(std::string_view name) {
  try {
    const DosPath path = absolute(name, PathForm::kShaped, Wildcards::kAllowed);
    if (path.name.empty() || has_wildcards(path.name)) return std::nullopt;
    for (const DosPath& now : looked_up_now_)
      if (now == path) return std::nullopt;
    HostDirectory& dir = tree_.directory(path.drive, path.directories);
    const IndexedEntry* entry = tree_.find(dir, path.name);
    if (!entry || !is_deletable_match(*entry)) return std::nullopt;
    return prepared_for(dir, *entry, false);
  } catch (const DosError&) {
    return std::nullopt;  // delete-files raises it at its step
  }
}

DeletionResult HostDosFiles::carry_out(const PreparedDeletion& prepared) const {
  using Kind = DeletionResult::Kind;
  const HostDirectory& dir = *prepared.dir;
  const char* host = prepared.host_name.c_str();
  int error = 0;
  const std::optional<EntryStatus> status = status_of(dir.fd.get(), host, &error);
  if (!status) return {Kind::kNoStatus, error, KeepReason::kOther, {}, 0};
  // Only regular files are ever opened here, so this asks nothing of a system entry.
  for (const auto& [device, inode] : prepared.open_files)
    if (status->device == device && status->inode == inode)
      return {Kind::kKept, err::kFileAlreadyOpen, KeepReason::kOpen, "open in this program", 0};
  const Decision decision =
      decide(*status, EntryPlace::kTopFile, dir.device, newcomer_rule_, held_.get());
  if (prepared.pattern && decision.passed_over_by_patterns())
    return {Kind::kPassedOver, 0, decision.reason, std::string(decision.why), 0};
  if (!decision.deletes)
    return {Kind::kKept, decision.error, decision.reason, std::string(decision.why), 0};
  if (unlinkat(dir.fd.get(), host, 0) != 0) {
    const int unlink_errno = errno;
    return {Kind::kKept, dos_error_from_errno(unlink_errno, HostOperation::kDeleteFile),
            KeepReason::kRefusedByHost, host_refusal(unlink_errno), 0};
  }
  return {Kind::kDeleted, 0, KeepReason::kOther, {}, status->freed_by_unlink()};
}

bool HostDosFiles::finish(const PreparedDeletion& prepared, const DeletionResult& result) {
  using Kind = DeletionResult::Kind;
  HostDirectory& dir = *prepared.dir;
  // The entry answers for the host's entry no more once it is gone; an index read again
  // since it was prepared holds it no more, or as it is now.
  const bool same_index = dir.index.readings() == prepared.readings;
  switch (result.kind) {
    case Kind::kNoStatus:
      if (same_index && result.error == ENOENT) dir.index.mark_removed(*prepared.entry);
      raise_host_error(result.error, HostOperation::kDeleteFile);
    case Kind::kKept:
      keep(dir, prepared.host_name, result.reason, result.why, result.error);
    case Kind::kPassedOver:
      if (events_)
        events_->kept(dir.host_path + "/" + prepared.host_name, result.reason, result.why);
      return false;
    case Kind::kDeleted:
      break;
  }
  if (same_index) dir.index.mark_removed(*prepared.entry);
  if (events_) events_->deleted(dir.host_path + "/" + prepared.host_name, result.size);
  return true;
}

void HostDosFiles::remove_directory(std::string_view path_text) {
  const DosPath path = absolute(path_text, PathForm::kUnchanged, Wildcards::kAllowed);
  if (path.name.empty()) raise(err::kPathNotFound);
  HostDirectory* found = nullptr;
  try {
    found = &tree_.directory(path.drive, path.directories);
  } catch (const RefusedWay& refused) {
    kept_on_the_way(path_text, refused);
    throw;
  }
  HostDirectory& dir = *found;
  const IndexedEntry* entry = tree_.find(dir, path.name);
  if (!entry || entry->kind != EntryKind::kDirectory) raise(err::kPathNotFound);
  // Asked of the host now: a child command may have removed it since the directory was read.
  const std::string& host = entry->host_name;
  int error = 0;
  const std::optional<EntryStatus> status = status_of(dir.fd.get(), host.c_str(), &error);
  if (!status) raise_gone_or_host_error(dir, *entry, error, HostOperation::kRemoveDirectory);
  const Decision decision =
      decide(*status, EntryPlace::kTopDirectory, dir.device, newcomer_rule_, held_.get());
  if (!decision.deletes) keep(dir, host, decision.reason, decision.why, decision.error);
  if (unlinkat(dir.fd.get(), host.c_str(), AT_REMOVEDIR) != 0) {
    const int rmdir_errno = errno;
    const int error = dos_error_from_errno(rmdir_errno, HostOperation::kRemoveDirectory);
    if (rmdir_errno == ENOTEMPTY || rmdir_errno == EEXIST)
      keep(dir, host, KeepReason::kNotEmptied,
           "entries inside it stayed (newcomers, or entries the host refused)", error);
    keep(dir, host, KeepReason::kRefusedByHost, host_refusal(rmdir_errno), error);
  }
  if (events_) events_->deleted(dir.host_path + "/" + host + "/", 0);
  dir.index.mark_removed(*entry);
}

}  // namespace cw
