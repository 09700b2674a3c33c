// The entries of the temp folder's file system that running processes hold: open, mapped,
// or their working or root directory. No run deletes a held entry, nor the folders above
// it (they are not empty), and the next run records it again.
//
// A run gathers them once, before the purge (gather()), and the purge's delete-files and
// remove-directory, the tree command (handed the set through an inherited, sealed file
// in memory) and the check all ask the one decision (safety/deletion_rule.h), which asks
// why_held().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/child_environment.h"
#include "host/entry_status.h"
#include "host/process_holds.h"

namespace cw {

class HeldEntries {
 public:
  // At most this many different entries are kept in mind (a few MiB). A machine whose
  // processes hold more on the folder's file system overflows the set: the run then
  // deletes nothing, since it cannot tell which of the index's entries are held.
  static constexpr std::size_t kMost = std::size_t{1} << 16;

  // What every process but this one holds on `device`, read from /proc now.
  static HeldEntries gather(dev_t device, const char* proc_path = "/proc");

  // Takes in one hold; false once kMost different entries are held and `hold` is another.
  bool add(const ProcessHold& hold);

  // Why a process holds `entry`, in the words of the log ("in use: ..."); empty when none
  // that could be read does.
  std::string_view why_held(const EntryStatus& entry) const;

  std::size_t size() const { return entries_.size(); }
  // More entries were held than kMost: the set is not whole.
  bool overflowed() const { return overflowed_; }
  // How /proc was read: why nothing could be known, how many processes were skipped.
  const ProcessScan& scan() const { return scan_; }

  // The set as a child command is handed it: "held", a line "h <pid> <kind> <name in hex>"
  // for each holder, a line "e <device> <inode> <holder number>" for each entry, and "end".
  // parse() refuses anything else, a text cut short included.
  std::string text() const;
  static std::optional<HeldEntries> parse(std::string_view text);

 private:
  struct Holder {
    pid_t pid;
    HoldKind kind;
    std::string name;
    std::string why;
  };

  // The holder `pid` is by way of `kind`, made when it is new.
  std::uint32_t holder_of(pid_t pid, HoldKind kind, std::string_view name);
  std::uint32_t new_holder(pid_t pid, HoldKind kind, std::string_view name);

  std::unordered_map<HeldEntryKey, std::uint32_t, HeldEntryKeyHash> entries_;
  std::vector<Holder> holders_;
  ProcessScan scan_;
  bool overflowed_ = false;
};

// How every reason that why_held() gives begins, in the words of the log.
inline constexpr std::string_view kInUseReasonStart = "in use:";

// The held set that the program handed a child command: none (null) when it handed none;
// nullopt when it handed one that cannot be read, so that the command removes nothing.
std::optional<std::shared_ptr<const HeldEntries>> held_entries_from_environment();

}  // namespace cw
