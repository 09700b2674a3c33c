// Where a directory index reads its names from, as often as it needs: a host directory, a
// host directory read once with its names kept, or names in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/entry_kind.h"
#include "names/directory_index.h"

namespace cw {

class DirectoryIndex::Cursor {
 public:
  virtual ~Cursor() = default;
  // The next name that the source keeps, NUL-terminated and valid up to the next call;
  // nullptr after the last.
  virtual const char* next() = 0;
  // The kind of the entry that next() gave last.
  virtual EntryKind kind() = 0;
  virtual void rewind() = 0;
};

class DirectoryIndex::Source {
 public:
  virtual ~Source() = default;
  virtual std::unique_ptr<Cursor> open() const = 0;
};

// The entries of the directory open at `dir_fd` (not consumed: the source reads on a
// descriptor of its own), read afresh by every cursor, through the platform's one
// directory reader; with `keep`, only the names it accepts.
std::shared_ptr<const DirectoryIndex::Source> directory_source(int dir_fd,
                                                               DirectoryIndex::NameFilter keep);

// As directory_source, but the first cursor that reads the directory to its end keeps the
// names and kinds it gave, when they take at most `kept_bytes`: every later cursor gives
// those again without reading the directory. For an index that is walked once right after
// it is built (a listing): a directory read costs as much as the walk's own work. Entries
// gone since the read are still given (the caller asks the host of each anyway); past
// `kept_bytes` nothing is kept and each cursor reads the directory again.
std::shared_ptr<const DirectoryIndex::Source> kept_names_source(int dir_fd, std::size_t kept_bytes);

// `names`, all of them files: for tests, the fuzzer and the benchmarks.
std::shared_ptr<const DirectoryIndex::Source> memory_source(std::vector<std::string> names);

}  // namespace cw
