// How DOS sees a host entry: a file, a directory, or a system entry.
#pragma once

namespace cw {

enum class EntryKind {
  kFile,       // regular file or symbolic link (whatever the link points to)
  kDirectory,  // a directory (whether it is on the parent's file system is checked on use)
  kSystem,     // socket, FIFO or device: never listed, matched or entered
};

// The kind of the entry `name` of the directory open at `dir_fd`, from the directory's type
// byte `d_type`, or by lstat where the file system gives none.
EntryKind entry_kind(int dir_fd, const char* name, unsigned char d_type);

}  // namespace cw
