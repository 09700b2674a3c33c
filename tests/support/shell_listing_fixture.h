// A temp directory holding every kind of name and entry that DIR must deal with, and the
// platform's own view of which of them DIR lists and under which DOS names.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/unique_fd.h"
#include "names/directory_index.h"
#include "test_support.h"

namespace cw::test {

class MixedTempDirectory : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    namespace fs = std::filesystem;
    outside_ = root().parent_path() / "outside";
    fs::create_directories(outside_);
    const char* files[] = {
        "README.TXT",  // short, already a DOS name
        "notes.txt",   // lower case: its own DOS name upper-cased
        "MAKEFILE",    // no extension
        "A.TXT",
        "a.txt",                         // case twins: both get aliases
        "a rather long file name.text",  // long, with blanks
        "archive.tar.gz",                // several dots
        "bad\nname",                     // a byte that could break a line
        ".hidden",                       // hidden: never listed
        // Two long names with one alias (found by search): each is listed under its
        // second alias.
        "scratch file 175376.txt",
        "scratch file 332507.txt",
    };
    for (const char* name : files) write_file(std::string("WINDOWS/TEMP/") + name, name);
    fs::create_directories(host("WINDOWS/TEMP/CACHE/inner"));
    fs::create_directories(host("WINDOWS/TEMP/OLD.BAK"));
    fs::create_directories(host("WINDOWS/TEMP/Empty"));
    fs::create_directories(host("WINDOWS/TEMP/Program Files"));
    ASSERT_EQ(mkfifo(host("WINDOWS/TEMP/pipe").c_str(), 0600), 0);
    fs::create_symlink(outside_, host("WINDOWS/TEMP/link.lnk"));
  }

  // DOS name (with "\" for a subdirectory) -> host name, of every entry that DIR must
  // list, as the platform's directory index names them.
  std::map<std::string, std::string> expected_entries() const {
    UniqueFd fd(::open(host("WINDOWS/TEMP").c_str(), O_RDONLY | O_DIRECTORY));
    std::map<std::string, std::string> expected;
    const DirectoryIndex index = DirectoryIndex::read(fd.get());
    for (const IndexedEntry& entry : index.entries()) {
      if (entry.hidden || entry.ambiguous || entry.kind == EntryKind::kSystem) continue;
      expected[entry.dos_name + (entry.kind == EntryKind::kDirectory ? "\\" : "")] =
          entry.host_name;
    }
    return expected;
  }

  std::filesystem::path outside_;
};

}  // namespace cw::test
