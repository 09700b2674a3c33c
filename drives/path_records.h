// Records about folders keyed by their upper-cased DOS paths, with each folder's host
// identity, and the one text form in which a run hands them to the commands it starts:
// records separated by ";", each "PATH,DEVICE,INODE" and then ",TAIL" when the record has
// more to say. DOS paths never hold "," or ";"; a tail must not hold ";".
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cw {

// The fields of one record of the text form.
struct PathRecord {
  std::string_view path;
  dev_t device = 0;
  ino_t inode = 0;
  std::string_view tail;  // after the third ",", empty when there is none
};

// What a reader does with a record whose path, device or inode cannot be read, or that
// `take` turns down.
enum class UnreadableRecord {
  kRefusesAll,  // the whole text is refused: for records a command must never do without
  kIsLeftOut,   // the record is left out: for records that only save work
};

// Calls take(record) for each record of `text`; false when a record is unreadable or turned
// down (take returns false) and `unreadable` is kRefusesAll.
bool read_path_records(std::string_view text, UnreadableRecord unreadable,
                       const std::function<bool(const PathRecord&)>& take);

// Appends the record (PATH,DEVICE,INODE and ",TAIL" when `tail` is not empty) to `text`,
// after a ";" when `text` holds records already.
void append_path_record(std::string& text, std::string_view path, dev_t device, ino_t inode,
                        std::string_view tail);

// Values keyed by DOS path, in the order they were first added; adding a path again
// replaces its value.
template <typename Value>
class PathRecords {
 public:
  void add(std::string dos_path, Value value) {
    for (auto& [path, held] : records_) {
      if (path == dos_path) {
        held = std::move(value);
        return;
      }
    }
    records_.emplace_back(std::move(dos_path), std::move(value));
  }
  const Value* find(std::string_view dos_path) const {
    for (const auto& [path, held] : records_)
      if (path == dos_path) return &held;
    return nullptr;
  }
  bool empty() const { return records_.empty(); }
  const std::vector<std::pair<std::string, Value>>& all() const { return records_; }

 private:
  std::vector<std::pair<std::string, Value>> records_;
};

}  // namespace cw
