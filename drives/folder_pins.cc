/*
 * Turns the pins of a run into text and back, and answers lookups by DOS path. parse() takes a
 * text whole or not at all: pins read before a bad record are dropped with it.
 */
#include "drives/folder_pins.h"

#include "dos/record_fields.h"

namespace cw {
namespace {

// Accepts "T:" and "T:\TEMP" but refuses "T:\", "t:" and "TEMP", so that a drive's root has one
// spelling only in a text of pins.
bool is_pin_path(std::string_view path) {
  if (path.size() < 2 || path[0] < 'A' || path[0] > 'Z' || path[1] != ':') return false;
  return path.size() == 2 || (path.size() > 3 && path[2] == '\\');
}

}  // namespace

std::optional<FolderPins> FolderPins::parse(std::string_view text) {
  // A run that pins nothing hands on no text at all: an empty one is no text it made.
  if (text.empty()) return std::nullopt;
  FolderPins pins;
  const bool whole =
      read_path_records(text, UnreadableRecord::kRefusesAll, [&pins](const PathRecord& record) {
        if (!is_pin_path(record.path)) return false;
        FolderIdentity identity{record.device, record.inode};
        if (!record.tail.empty()) {
          std::string_view tail = record.tail;
          // The part after the dot is a count of nanoseconds, not a decimal fraction: text()
          // writes it without leading zeros, so "12.5" is 12 seconds and 5 nanoseconds.
          const std::string_view seconds = take_record_field(tail, '.');
          timespec born{};
          if (!parse_record_number(seconds, born.tv_sec) ||
              !parse_record_number(tail, born.tv_nsec) || born.tv_nsec >= 1'000'000'000)
            return false;
          identity.born = born;
        }
        pins.add(std::string(record.path), identity);
        return true;
      });
  if (!whole) return std::nullopt;
  return pins;
}

void FolderPins::add(std::string dos_path, FolderIdentity identity) {
  pins_.add(std::move(dos_path), identity);
}

const FolderIdentity* FolderPins::find(std::string_view dos_path) const {
  return pins_.find(dos_path);
}

std::string FolderPins::text() const {
  std::string text;
  for (const auto& [path, pinned] : pins_.all())
    append_path_record(text, path, pinned.device, pinned.inode,
                       pinned.born ? std::to_string(pinned.born->tv_sec) + "." +
                                         std::to_string(pinned.born->tv_nsec)
                                   : std::string());
  return text;
}

}  // namespace cw
