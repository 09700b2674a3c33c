/*
 * Supplies directory names to an index from three kinds of source: a directory read afresh each
 * time, a directory whose names are kept after one full reading, and a fixed list in memory. A
 * source opens cursors, and a cursor carries its own position. With kept names, the first cursors
 * read the directory and collect as they go; one that reaches the end within the size limit hands
 * its collection to the source, and cursors opened later replay it.
 */
#include "host/directory_sources.h"

#include <errno.h>
#include <fcntl.h>

#include <cstring>
#include <utility>

#include "host/directory_reader.h"
#include "host/host_errors.h"
#include "host/unique_fd.h"

namespace cw {
namespace {

// It holds its own copy of the filter, so that it may outlive the index that opened it.
class DirectoryCursor : public DirectoryIndex::Cursor {
 public:
  DirectoryCursor(int dir_fd, DirectoryIndex::NameFilter keep)
      : reader_(dir_fd), keep_(std::move(keep)) {}
  const char* next() override {
    // entry_ stays on the entry just returned because kind() looks at it, so kind() may only be
    // called after a next() that gave a name.
    while ((entry_ = reader_.next()))
      if (!keep_ || keep_(entry_->d_name)) return entry_->d_name;
    return nullptr;
  }
  EntryKind kind() override { return entry_kind(reader_.fd(), entry_->d_name, entry_->d_type); }
  void rewind() override { reader_.rewind(); }

 private:
  DirectoryReader reader_;
  DirectoryIndex::NameFilter keep_;
  const dirent64* entry_ = nullptr;
};

// Opens the directory anew through "." so that the caller may close its descriptor. Each cursor in
// turn reads on a descriptor of its own, so cursors do not disturb one another's position.
class DirectorySource : public DirectoryIndex::Source {
 public:
  DirectorySource(int dir_fd, DirectoryIndex::NameFilter keep)
      : fd_(openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), keep_(std::move(keep)) {
    if (!fd_.valid()) raise_host_error(errno, HostOperation::kReadDirectory);
  }
  std::unique_ptr<DirectoryIndex::Cursor> open() const override {
    return std::make_unique<DirectoryCursor>(fd_.get(), keep_);
  }

 private:
  UniqueFd fd_;  // the directory itself, so that it can be read again whoever closes theirs
  DirectoryIndex::NameFilter keep_;
};

// Names one after the other, each ended by its NUL, and the kind of each.
struct KeptNames {
  std::string bytes;
  std::vector<EntryKind> kinds;
};

// Replays a finished collection without touching the directory. Sharing ownership keeps the names
// alive even if the source goes away or takes a newer collection.
class KeptCursor : public DirectoryIndex::Cursor {
 public:
  explicit KeptCursor(std::shared_ptr<const KeptNames> kept) : kept_(std::move(kept)) {}
  const char* next() override {
    if (at_ >= kept_->bytes.size()) return nullptr;
    const char* name = kept_->bytes.data() + at_;
    // Steps over the name and its NUL: with "ab" and "c" kept, at_ goes 0, 3, 5, and 5 is the end.
    at_ += std::strlen(name) + 1;
    kind_ = kept_->kinds[entry_++];
    return name;
  }
  EntryKind kind() override { return kind_; }
  // The byte offset and the entry number must go back together, or names would be paired with the
  // wrong kinds.
  void rewind() override { at_ = entry_ = 0; }

 private:
  std::shared_ptr<const KeptNames> kept_;
  std::size_t at_ = 0;
  std::size_t entry_ = 0;
  EntryKind kind_ = EntryKind::kFile;
};

// Chooses the cursor by whether a complete collection exists. kept_ is mutable because a cursor
// fills it through a const reference to the source.
class KeptNamesSource : public DirectoryIndex::Source {
 public:
  KeptNamesSource(int dir_fd, std::size_t kept_bytes)
      : directory_(dir_fd, {}), kept_bytes_(kept_bytes) {}
  std::unique_ptr<DirectoryIndex::Cursor> open() const override;
  void keep(std::shared_ptr<const KeptNames> kept) const { kept_ = std::move(kept); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  DirectorySource directory_;
  std::size_t kept_bytes_;
  mutable std::shared_ptr<const KeptNames> kept_;
};

// Reads the directory and keeps what it gives, until the end (then the source keeps it),
// a rewind or the room running out (then nothing is kept).
class KeepingCursor : public DirectoryIndex::Cursor {
 public:
  // The source is held by reference, so it must outlive this cursor.
  KeepingCursor(std::unique_ptr<DirectoryIndex::Cursor> read, const KeptNamesSource& source)
      : read_(std::move(read)), source_(source), kept_(std::make_shared<KeptNames>()) {}
  const char* next() override {
    const char* name = read_->next();
    // Without a collection the cursor merely passes on what the directory gives.
    if (!kept_) return name;
    if (!name) {
      // Only a reading that got to the end is handed over, so a partial list never replaces the
      // directory. The move leaves kept_ null.
      source_.keep(std::move(kept_));
      return nullptr;
    }
    kind_ = read_->kind();
    const std::size_t size = std::strlen(name) + 1;
    // The NUL counts towards the limit, kinds do not. With a limit of 8, "abc" takes 4 bytes;
    // "defg" would need 5 more, so the collection is dropped and reading goes on.
    if (kept_->bytes.size() + size > source_.kept_bytes()) {
      kept_.reset();
      return name;
    }
    kept_->bytes.append(name, size);
    kept_->kinds.push_back(kind_);
    return name;
  }
  EntryKind kind() override { return kept_ ? kind_ : read_->kind(); }
  void rewind() override {
    // Going on collecting after a rewind would store the first names twice.
    kept_.reset();
    read_->rewind();
  }

 private:
  std::unique_ptr<DirectoryIndex::Cursor> read_;
  const KeptNamesSource& source_;
  std::shared_ptr<KeptNames> kept_;
  EntryKind kind_ = EntryKind::kFile;
};

std::unique_ptr<DirectoryIndex::Cursor> KeptNamesSource::open() const {
  // Changes made to the directory after the full reading do not show in a replay.
  if (kept_) return std::make_unique<KeptCursor>(kept_);
  return std::make_unique<KeepingCursor>(directory_.open(), *this);
}

using Names = std::shared_ptr<const std::vector<std::string>>;

class MemoryCursor : public DirectoryIndex::Cursor {
 public:
  explicit MemoryCursor(Names names) : names_(std::move(names)) {}
  const char* next() override { return at_ < names_->size() ? (*names_)[at_++].c_str() : nullptr; }
  EntryKind kind() override { return EntryKind::kFile; }
  void rewind() override { at_ = 0; }

 private:
  Names names_;
  std::size_t at_ = 0;
};

// Cursors share one immutable list, so opening one copies no names.
class MemorySource : public DirectoryIndex::Source {
 public:
  explicit MemorySource(std::vector<std::string> names)
      : names_(std::make_shared<const std::vector<std::string>>(std::move(names))) {}
  std::unique_ptr<DirectoryIndex::Cursor> open() const override {
    return std::make_unique<MemoryCursor>(names_);
  }

 private:
  Names names_;
};

}  // namespace

std::shared_ptr<const DirectoryIndex::Source> directory_source(int dir_fd,
                                                               DirectoryIndex::NameFilter keep) {
  return std::make_shared<DirectorySource>(dir_fd, std::move(keep));
}

std::shared_ptr<const DirectoryIndex::Source> kept_names_source(int dir_fd,
                                                                std::size_t kept_bytes) {
  return std::make_shared<KeptNamesSource>(dir_fd, kept_bytes);
}

std::shared_ptr<const DirectoryIndex::Source> memory_source(std::vector<std::string> names) {
  return std::make_shared<MemorySource>(std::move(names));
}

}  // namespace cw
