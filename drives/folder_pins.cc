#include "drives/folder_pins.h"

#include "dos/record_fields.h"

namespace cw {
namespace {

bool is_pin_path(std::string_view path) {
  if (path.size() < 2 || path[0] < 'A' || path[0] > 'Z' || path[1] != ':') return false;
  return path.size() == 2 || (path.size() > 3 && path[2] == '\\');
}

}  // namespace

PinnedIdentity PinnedIdentity::of(const EntryStatus& status) {
  PinnedIdentity identity{status.device, status.inode, std::nullopt};
  if (status.has_birth_time) identity.born = status.born;
  return identity;
}

bool PinnedIdentity::matches(const EntryStatus& status) const {
  if (status.device != device || status.inode != inode) return false;
  if (!born || !status.has_birth_time) return true;
  return status.born.tv_sec == born->tv_sec && status.born.tv_nsec == born->tv_nsec;
}

std::optional<FolderPins> FolderPins::parse(std::string_view text) {
  // A run that pins nothing hands on no text at all: an empty one is no text it made.
  if (text.empty()) return std::nullopt;
  FolderPins pins;
  while (!text.empty()) {
    std::string_view record = take_record_field(text, ';');
    const std::string_view path = take_record_field(record, ',');
    const std::string_view device = take_record_field(record, ',');
    const std::string_view inode = take_record_field(record, ',');
    PinnedIdentity identity;
    if (!is_pin_path(path) || !parse_record_number(device, identity.device) ||
        !parse_record_number(inode, identity.inode))
      return std::nullopt;
    if (!record.empty()) {
      const std::string_view seconds = take_record_field(record, '.');
      timespec born{};
      if (!parse_record_number(seconds, born.tv_sec) ||
          !parse_record_number(record, born.tv_nsec) || born.tv_nsec >= 1'000'000'000)
        return std::nullopt;
      identity.born = born;
    }
    pins.add(std::string(path), identity);
  }
  return pins;
}

void FolderPins::add(std::string dos_path, PinnedIdentity identity) {
  for (auto& [path, pinned] : pins_) {
    if (path == dos_path) {
      pinned = identity;
      return;
    }
  }
  pins_.emplace_back(std::move(dos_path), identity);
}

const PinnedIdentity* FolderPins::find(std::string_view dos_path) const {
  for (const auto& [path, pinned] : pins_)
    if (path == dos_path) return &pinned;
  return nullptr;
}

std::string FolderPins::text() const {
  std::string text;
  for (const auto& [path, pinned] : pins_) {
    if (!text.empty()) text += ';';
    text += path + "," + std::to_string(pinned.device) + "," + std::to_string(pinned.inode);
    if (pinned.born)
      text +=
          "," + std::to_string(pinned.born->tv_sec) + "." + std::to_string(pinned.born->tv_nsec);
  }
  return text;
}

}  // namespace cw
