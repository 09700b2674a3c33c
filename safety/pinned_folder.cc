#include "safety/pinned_folder.h"

#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "host/folder_identity.h"
#include "host/host_errors.h"

namespace cw {
namespace {

// Adds the pin of `dir` as the host has it through its descriptor now.
EntryStatus pin(FolderPins& pins, const HostDirectory& dir) {
  int error = 0;
  const std::optional<EntryStatus> status = status_of(dir.fd.get(), "", &error);
  if (!status) raise_host_error(error, HostOperation::kOpenDirectory);
  pins.add(dir.key, FolderIdentity::of(*status));
  return *status;
}

// Pins the root of `drive` when it is there; raises when the host cannot tell.
void pin_root(HostTree& tree, char drive, FolderPins& pins) {
  try {
    pin(pins, tree.directory(drive, {}));
  } catch (const DosError& failure) {
    if (!failure.says_absent()) throw;
  }
}

}  // namespace

std::optional<PinnedFolder> pin_temp_folder(HostTree& tree, std::string_view temp_directory,
                                            FolderPins& pins) {
  const DriveMap& drives = tree.drives();
  pin_root(tree, 'C', pins);
  DosPath path;
  try {
    path = make_absolute(temp_directory, PathForm::kShaped, Wildcards::kRefused,
                         [&drives](char letter) { return drives.is_mapped(letter); });
  } catch (const DosError&) {
    return std::nullopt;  // no folder name at all
  }
  pin_root(tree, path.drive, pins);
  HostDirectory* dir = nullptr;
  try {
    dir = &tree.directory(path.drive, path.components());
  } catch (const DosError& failure) {
    if (failure.says_absent()) return std::nullopt;
    throw;
  }
  PinnedFolder folder;
  folder.drive = path.drive;
  folder.dos_path = std::string(temp_directory);
  folder.host_path = dir->host_path;
  folder.identity = pin(pins, *dir);
  folder.directory = dir;
  return folder;
}

}  // namespace cw
