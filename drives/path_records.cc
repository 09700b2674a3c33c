/*
 * Reads and writes the text form of folder records; the fields handed to take are views into the
 * caller's text and last only as long as it.
 */
#include "drives/path_records.h"

#include "dos/record_fields.h"

namespace cw {

bool read_path_records(std::string_view text, UnreadableRecord unreadable,
                       const std::function<bool(const PathRecord&)>& take) {
  while (!text.empty()) {
    std::string_view fields = take_record_field(text, ';');
    PathRecord record;
    record.path = take_record_field(fields, ',');
    const std::string_view device = take_record_field(fields, ',');
    const std::string_view inode = take_record_field(fields, ',');
    record.tail = fields;
    // take runs only once both numbers have parsed, so it never sees a half-read record.
    const bool readable = parse_record_number(device, record.device) &&
                          parse_record_number(inode, record.inode) && take(record);
    // Records ahead of this one have already gone to take; returning false does not undo them.
    if (!readable && unreadable == UnreadableRecord::kRefusesAll) return false;
  }
  return true;
}

void append_path_record(std::string& text, std::string_view path, dev_t device, ino_t inode,
                        std::string_view tail) {
  if (!text.empty()) text += ';';
  text += path;
  text += ',';
  text += std::to_string(static_cast<unsigned long long>(device));
  text += ',';
  text += std::to_string(static_cast<unsigned long long>(inode));
  if (!tail.empty()) {
    text += ',';
    text += tail;
  }
}

}  // namespace cw
