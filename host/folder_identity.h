// Which folder a run means, as the host tells folders apart: its device, its inode and, where
// the file system keeps one, its birth time.
//
// A run fixes the identity of each folder it works in when it first opens it and hands it on
// (the pins and the hints to its commands, the listing record to the next run), so that a
// folder found again later can be told from another one that took its place. An inode
// number is used again once its folder is gone: only the birth time tells the new folder
// from the old one, and only where both sides know it.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>

#include "host/entry_status.h"

namespace cw {

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  // The birth time, when the file system keeps one and the identity was taken with it. Some
  // holders keep none (the listing record, the hints), and then device and inode are all.
  std::optional<timespec> born;

  FolderIdentity() = default;
  FolderIdentity(dev_t device_number, ino_t inode_number,
                 std::optional<timespec> birth = std::nullopt)
      : device(device_number), inode(inode_number), born(birth) {}

  // The identity of the entry that `status` describes, with its birth time when `status` has
  // one (never the status-change time that stands in for it).
  static FolderIdentity of(const EntryStatus& status);

  // Whether `other` names the same folder: the same device and inode, and the same birth
  // time when both know one. Against an identity that keeps no birth (a listing record),
  // this compares device and inode only.
  bool same_folder(const FolderIdentity& other) const;
  // Whether `status` describes this folder, by the same rule.
  bool matches(const EntryStatus& status) const;
};

}  // namespace cw
