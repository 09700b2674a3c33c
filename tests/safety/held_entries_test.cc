// What running processes hold, read from /proc: the holds of real processes on the drive's
// file system, and what the reading does when /proc, or one process in it, cannot be read
// (the host-call table replaced to make each call fail).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "entry_holder.h"
#include "host/entry_status.h"
#include "host/host_calls.h"
#include "host/sealed_text.h"
#include "host/unique_fd.h"
#include "host_call_fault.h"
#include "safety/deletion_rule.h"
#include "safety/held_entries.h"
#include "test_support.h"

namespace cw {
namespace {

namespace fs = std::filesystem;
using test::EntryHolder;
using test::HostCall;
using test::HostCallFault;

class HeldEntriesTest : public test::TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    fs::create_directories(host("WINDOWS/TEMP/WORK"));
    write_file("WINDOWS/TEMP/OPEN.TXT", "open");
    write_file("WINDOWS/TEMP/MAPPED.BIN", "mapped");
    write_file("WINDOWS/TEMP/LOOSE.TXT", "nobody holds it");
  }
  EntryStatus status(std::string_view relative) const {
    struct stat st {};
    EXPECT_EQ(lstat(host(relative).c_str(), &st), 0) << relative;
    EntryStatus entry;
    entry.mode = st.st_mode;
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    return entry;
  }
  dev_t device() const { return status("WINDOWS/TEMP").device; }
  std::string why(const HeldEntries& held, std::string_view relative) const {
    return std::string(held.why_held(status(relative)));
  }
  static std::string reason(std::string_view how, pid_t pid) {
    return "in use: " + std::string(how) + " process " + std::to_string(pid) + " (" +
           EntryHolder::kName + ")";
  }
};

// Each way of holding is found and said with the holder's id and name; what nobody holds,
// what lies on another file system and what this process holds itself are not held.
TEST_F(HeldEntriesTest, FindsWhatOtherProcessesOpenMapOrWorkIn) {
  const EntryHolder open(host("WINDOWS/TEMP/OPEN.TXT"), EntryHolder::Way::kOpenReadOnly);
  const EntryHolder mapped(host("WINDOWS/TEMP/MAPPED.BIN"), EntryHolder::Way::kMapped);
  const EntryHolder work(host("WINDOWS/TEMP/WORK"), EntryHolder::Way::kWorkingDirectory);
  // A file on another file system whatever the machine: /dev may lie on the same disk as the
  // scratch folder (a root made by debootstrap), /proc never does.
  const EntryHolder elsewhere("/proc/version", EntryHolder::Way::kOpenReadOnly);
  const UniqueFd own(::open(host("WINDOWS/TEMP/LOOSE.TXT").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(own.valid());
  const HeldEntries held = HeldEntries::gather(device());
  EXPECT_EQ(held.scan().unknown_why, "");
  EXPECT_FALSE(held.overflowed());
  EXPECT_EQ(why(held, "WINDOWS/TEMP/OPEN.TXT"), reason("open in", open.pid()));
  EXPECT_EQ(why(held, "WINDOWS/TEMP/MAPPED.BIN"), reason("mapped by", mapped.pid()));
  EXPECT_EQ(why(held, "WINDOWS/TEMP/WORK"), reason("the working directory of", work.pid()));
  EXPECT_EQ(why(held, "WINDOWS/TEMP/LOOSE.TXT"), "");
  struct stat other_st {};
  ASSERT_EQ(stat("/proc/version", &other_st), 0);
  ASSERT_NE(other_st.st_dev, device());
  EntryStatus other_entry;
  other_entry.device = other_st.st_dev;
  other_entry.inode = other_st.st_ino;
  EXPECT_EQ(held.why_held(other_entry), "");
  // The deletion rule keeps what is held, at the top and inside a tree.
  const Decision top =
      decide(status("WINDOWS/TEMP/OPEN.TXT"), EntryPlace::kTopFile, device(), std::nullopt, &held);
  EXPECT_FALSE(top.deletes);
  EXPECT_EQ(top.reason, KeepReason::kInUse);
  const Decision inside =
      decide(status("WINDOWS/TEMP/WORK"), EntryPlace::kInsideTree, device(), std::nullopt, &held);
  EXPECT_FALSE(inside.deletes);
  EXPECT_TRUE(
      decide(status("WINDOWS/TEMP/LOOSE.TXT"), EntryPlace::kTopFile, device(), std::nullopt, &held)
          .deletes);
}

// A /proc that is not there, or is no procfs, tells nothing: the reading says why, and no
// entry is held.
TEST_F(HeldEntriesTest, AProcThatIsNotThereOrNoProcfsIsSaid) {
  const EntryHolder open(host("WINDOWS/TEMP/OPEN.TXT"), EntryHolder::Way::kOpenReadOnly);
  const HeldEntries missing = HeldEntries::gather(device(), host("NO-PROC").c_str());
  EXPECT_NE(missing.scan().unknown_why.find("cannot be opened"), std::string::npos);
  EXPECT_EQ(missing.size(), 0u);
  // A folder laid out like /proc, on another file system type.
  fs::create_directories(host("FAKEPROC/1"));
  const HeldEntries fake = HeldEntries::gather(device(), host("FAKEPROC").c_str());
  EXPECT_NE(fake.scan().unknown_why.find("is not a proc file system"), std::string::npos);
  // The real /proc, its file system said to be a tmpfs.
  host_calls().fstatfs = [](int fd, struct statfs* out) {
    const int result = real_host_calls().fstatfs(fd, out);
    out->f_type = TMPFS_MAGIC;
    return result;
  };
  const HeldEntries said_tmpfs = HeldEntries::gather(device());
  host_calls() = real_host_calls();
  EXPECT_NE(said_tmpfs.scan().unknown_why.find("is not a proc file system"), std::string::npos);
  EXPECT_EQ(said_tmpfs.size(), 0u);
  EXPECT_EQ(why(HeldEntries::gather(device()), "WINDOWS/TEMP/OPEN.TXT"),
            reason("open in", open.pid()));
}

// Every call that reads one process fails in turn. When it says that the process ended or
// is another user's (EACCES, EPERM, ENOENT, ESRCH), that process is skipped, never the
// whole reading, and what the other process holds is still found. Any other failure (no
// descriptor or memory left, an I/O error) means that what is held cannot be found out.
TEST_F(HeldEntriesTest, AProcessThatCannotBeReadIsSkippedAndAReadingThatFailsIsSaid) {
  const EntryHolder open(host("WINDOWS/TEMP/OPEN.TXT"), EntryHolder::Way::kOpenReadOnly);
  const EntryHolder work(host("WINDOWS/TEMP/WORK"), EntryHolder::Way::kWorkingDirectory);
  const std::string work_proc = "/proc/" + std::to_string(work.pid());
  // Its name only names it: without it the process is "?" and is read all the same.
  {
    HostCallFault fault(HostCall::kOpenat, EIO,
                        [&](const std::string& target) { return target == work_proc + "/comm"; });
    const HeldEntries held = HeldEntries::gather(device());
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(held.scan().failed_why, "");
    EXPECT_EQ(why(held, "WINDOWS/TEMP/WORK"),
              "in use: the working directory of process " + std::to_string(work.pid()) + " (?)");
  }
  const HostCallFault::Match in_work = [&](const std::string& target) {
    return target != work_proc + "/comm" &&
           (target == work_proc || target.starts_with(work_proc + "/"));
  };
  for (const HostCall call : {HostCall::kOpenat, HostCall::kStatx}) {
    for (const int error : {EACCES, EPERM, ENOENT, ESRCH, EMFILE, ENFILE, ENOMEM, EIO}) {
      const bool out_of_reach =
          error == EACCES || error == EPERM || error == ENOENT || error == ESRCH;
      int failed = 0;
      for (int skip = 0; skip < 200; ++skip) {
        SCOPED_TRACE(std::string(test::host_call_name(call)) + " number " +
                     std::to_string(skip + 1) + " fails with " + std::strerror(error));
        HostCallFault fault(call, error, in_work, skip);
        const HeldEntries held = HeldEntries::gather(device());
        if (!fault.struck()) break;
        ++failed;
        EXPECT_EQ(held.scan().unknown_why, "");
        // A descriptor that is gone (ENOENT) was closed meanwhile: the process is read whole.
        if (!(call == HostCall::kStatx && error == ENOENT)) {
          EXPECT_GE(held.scan().processes_skipped, 1u);
        }
        if (out_of_reach) {
          EXPECT_EQ(held.scan().failed_why, "");
          EXPECT_EQ(why(held, "WINDOWS/TEMP/OPEN.TXT"), reason("open in", open.pid()));
        } else {
          EXPECT_NE(held.scan().failed_why.find(std::strerror(error)), std::string::npos)
              << held.scan().failed_why;
        }
      }
      // Opened: the process directory, its descriptors and maps; asked: cwd, root, each
      // descriptor.
      EXPECT_GE(failed, 3);
    }
  }
}

// /proc itself failing for a cause other than "not there" cannot find out either.
TEST_F(HeldEntriesTest, AProcThatCannotBeOpenedCannotFindOut) {
  for (const int error : {EMFILE, ENOMEM, EACCES}) {
    HostCallFault fault(HostCall::kOpenat, error,
                        [](const std::string& target) { return target == "/proc"; });
    const HeldEntries held = HeldEntries::gather(device());
    EXPECT_TRUE(fault.struck());
    EXPECT_NE(held.scan().failed_why.find(std::strerror(error)), std::string::npos);
    EXPECT_EQ(held.scan().unknown_why, "");
  }
}

// Past kMost entries the set takes no more and says it overflowed.
TEST_F(HeldEntriesTest, TheSetIsBounded) {
  HeldEntries held;
  for (std::size_t i = 1; i <= HeldEntries::kMost; ++i)
    ASSERT_TRUE(held.add({7, static_cast<ino_t>(i), 42, HoldKind::kOpen, "x"}));
  EXPECT_TRUE(held.add({7, 1, 43, HoldKind::kMapped, "y"}));  // one it holds already
  EXPECT_FALSE(held.overflowed());
  EXPECT_FALSE(held.add({7, HeldEntries::kMost + 1, 42, HoldKind::kOpen, "x"}));
  EXPECT_TRUE(held.overflowed());
  EXPECT_EQ(held.size(), HeldEntries::kMost);
}

// The text a child is handed gives the same set back; a text cut short or damaged anywhere
// gives none.
TEST_F(HeldEntriesTest, TheHandedTextGivesTheSameSetOrNone) {
  HeldEntries held;
  held.add({7, 11, 42, HoldKind::kOpen, "less"});
  held.add({7, 12, 42, HoldKind::kWorkingDirectory, "less"});
  held.add({7, 13, 99, HoldKind::kMapped, std::string_view("a b\n\x01", 5)});
  held.add({7, 14, 100, HoldKind::kRootDirectory, ""});
  const std::string text = held.text();
  const std::optional<HeldEntries> back = HeldEntries::parse(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 4u);
  for (const ino_t inode : {11, 12, 13, 14}) {
    EntryStatus entry;
    entry.device = 7;
    entry.inode = inode;
    EXPECT_EQ(back->why_held(entry), held.why_held(entry)) << inode;
  }
  EntryStatus mapped;
  mapped.device = 7;
  mapped.inode = 13;
  EXPECT_EQ(back->why_held(mapped),
            "in use: mapped by process 99 (a b?"
            "?)");
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(HeldEntries::parse(text.substr(0, cut))) << cut;
  for (const char* bad :
       {"held\nh 0 o 61\nend\n", "held\nh 1 x 61\nend\n", "held\nh 1 o 6\nend\n",
        "held\ne 7 11 0\nend\n", "held\nh 1 o 61\ne 7 11 1\nend\n", "held\nh 1 o 61\ne 7 11\nend\n",
        "held\nh 1 o 61\ne 7 11 0 5\nend\n", "held\nq\nend\n"})
    EXPECT_FALSE(HeldEntries::parse(bad)) << bad;
  EXPECT_TRUE(HeldEntries::parse("held\nend\n"));
}

// A child reads the set only from a sealed file; a number that names none, or a file that
// anyone could still write, gives no set.
TEST_F(HeldEntriesTest, AChildReadsOnlyASealedFile) {
  HeldEntries held;
  held.add({7, 11, 42, HoldKind::kOpen, "less"});
  const UniqueFd sealed = sealed_text_file("held-test", held.text());
  ASSERT_TRUE(sealed.valid());
  setenv(kHeldFdVariable, std::to_string(sealed.get()).c_str(), 1);
  std::optional<std::shared_ptr<const HeldEntries>> read = held_entries_from_environment();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->size(), 1u);
  const UniqueFd plain(::open(host("WINDOWS/TEMP/OPEN.TXT").c_str(), O_RDONLY | O_CLOEXEC));
  for (const std::string& value :
       {std::to_string(plain.get()), std::string("999"), std::string("x"), std::string("")}) {
    setenv(kHeldFdVariable, value.c_str(), 1);
    EXPECT_FALSE(held_entries_from_environment()) << value;
  }
  unsetenv(kHeldFdVariable);
  read = held_entries_from_environment();
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);  // none handed: none held
}

}  // namespace
}  // namespace cw
