#include "names/directory_sources.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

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

// Each entry's kind in a byte and its name ended by its NUL, one after the other, in chunks
// that a zero byte ends. The chunks stay below the size from which the C library maps
// memory on its own: freeing such a mapping raises that threshold for good, and the index's
// larger blocks would then stay in the heap after they are freed.
struct KeptNames {
  static constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks;
  std::size_t used = kChunk;  // in the last chunk
  std::size_t bytes = 0;

  void add(const char* name, std::size_t size, EntryKind kind) {  // size: with its NUL
    if (used + 1 + size + 1 > kChunk) {
      close();
      chunks.push_back(std::make_unique<char[]>(kChunk));
      used = 0;
    }
    char* at = chunks.back().get() + used;
    at[0] = static_cast<char>(static_cast<int>(kind) + 1);  // never the zero that ends a chunk
    std::memcpy(at + 1, name, size);
    used += 1 + size;
    bytes += 1 + size;
  }
  void close() {
    if (!chunks.empty()) chunks.back()[used] = '\0';
  }
};

class KeptCursor : public DirectoryIndex::Cursor {
 public:
  explicit KeptCursor(std::shared_ptr<const KeptNames> kept) : kept_(std::move(kept)) {}
  const char* next() override {
    while (chunk_ < kept_->chunks.size()) {
      const char* at = kept_->chunks[chunk_].get() + at_;
      if (*at) {
        kind_ = static_cast<EntryKind>(*at - 1);
        at_ += 1 + std::strlen(at + 1) + 1;
        return at + 1;
      }
      ++chunk_;
      at_ = 0;
    }
    return nullptr;
  }
  EntryKind kind() override { return kind_; }
  void rewind() override { chunk_ = at_ = 0; }

 private:
  std::shared_ptr<const KeptNames> kept_;
  std::size_t chunk_ = 0;
  std::size_t at_ = 0;
  EntryKind kind_ = EntryKind::kFile;
};

class KeptNamesSource : public DirectoryIndex::Source {
 public:
  KeptNamesSource(int dir_fd, std::size_t kept_bytes)
      : directory_(dir_fd, {}), kept_bytes_(kept_bytes), worth_keeping_(may_fit(dir_fd)) {}
  std::unique_ptr<DirectoryIndex::Cursor> open() const override;
  void keep(std::shared_ptr<const KeptNames> kept) const { kept_ = std::move(kept); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  // Whether the directory's names may fit: file systems give a directory a size that grows
  // with its names (ext4 about 29 bytes an entry, tmpfs 20, btrfs twice the names), so a
  // directory of a million entries is never even begun to be kept.
  bool may_fit(int dir_fd) const {
    struct stat st {};
    return fstat(dir_fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) <= 4 * kept_bytes_;
  }

  DirectorySource directory_;
  std::size_t kept_bytes_;
  bool worth_keeping_;
  mutable std::shared_ptr<const KeptNames> kept_;
};

// Reads the directory and keeps what it gives, until the end (then the source keeps it),
// a rewind or the room running out (then nothing is kept).
class KeepingCursor : public DirectoryIndex::Cursor {
 public:
  KeepingCursor(std::unique_ptr<DirectoryIndex::Cursor> read, const KeptNamesSource& source)
      : read_(std::move(read)), source_(source), kept_(std::make_shared<KeptNames>()) {}
  const char* next() override {
    const char* name = read_->next();
    if (!kept_) return name;
    if (!name) {
      kept_->close();
      source_.keep(std::move(kept_));
      return nullptr;
    }
    kind_ = read_->kind();
    const std::size_t size = std::strlen(name) + 1;
    if (kept_->bytes + 1 + size > source_.kept_bytes()) {
      kept_.reset();
      return name;
    }
    kept_->add(name, size, kind_);
    return name;
  }
  EntryKind kind() override { return kept_ ? kind_ : read_->kind(); }
  void rewind() override {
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
  if (kept_) return std::make_unique<KeptCursor>(kept_);
  if (!worth_keeping_) return directory_.open();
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
