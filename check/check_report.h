// What the next run will see and do, found without changing anything: the configuration
// (drives, settings line, temp folder, interpreter), each part with a verdict, and what the
// purge pass will delete and keep, each decided by the same platform functions that the
// run's own steps call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cw::check {

enum class Verdict {
  kOk,       // works as it is
  kNote,     // works; a run changes something first, or something is worth knowing
  kProblem,  // a run cannot do its work with this
};

// One part of the configuration and what the check thinks of it.
struct ConfigItem {
  std::string part;  // "drive C:", "settings line", "temp folder", "interpreter", ...
  Verdict verdict = Verdict::kOk;
  std::string value;   // what it is: a host path, a DOS path, the line's text
  std::string detail;  // the plain reason for the verdict
  // A problem that keeps every run from cleaning. A full drive C: does not: the run deletes
  // what the index names first (which frees room), then says why it cannot record.
  bool stops_every_run = true;
};

// An entry that the next run deletes.
struct Deletion {
  std::string index_line;  // the line of the index that names it
  std::string dos_name;
  std::string host_path;
  std::string kind;           // "file", "link", "directory tree"
  std::uint64_t size = 0;     // bytes: the file's, the link's own, or a tree's files together
  std::uint64_t entries = 1;  // entries removed, the named one included when it goes
};

// Something the next run keeps, and why.
struct Keeping {
  std::string what;       // the index line, or the host name of an entry of the folder
  std::string host_path;  // empty when it names nothing on the host
  std::string why;
};

struct Report {
  std::vector<ConfigItem> configuration;
  // The settings line's bytes as read from the file, line end included, made visible.
  std::string settings_bytes;
  std::string temp_directory;  // as a run takes it, with "\" at the end; empty when unknown
  std::string temp_host_path;  // empty when the folder cannot be found
  // Why the purge deletes nothing at all this time; empty when it deletes what it may.
  std::string nothing_deleted_because;
  std::vector<Deletion> deletions;
  std::vector<Keeping> keepings;

  bool works() const;
  // Whether no problem keeps every run from cleaning (what a unit asks before its run).
  bool run_may_start() const;
};

struct Inputs {
  char* const* environment = nullptr;  // the process environment (COMSPEC is read from it)
  std::string interpreter_beside;      // the interpreter that a run would link C:\COMMAND.COM to
};

// Looks at everything a run would look at. Reads only: no folder is created, no link is put
// right, no file is opened for writing. The drive mapping is read from the process
// environment as the program reads it.
Report examine(const Inputs& inputs);

// The bytes of a line file's first line, line end included, as text a person can read:
// CR as <CR>, LF as <LF>, a tab as <TAB>, other control bytes as <XX>, a blank at either
// end of the line as <SP>; "(empty)" for no bytes at all.
std::string visible_bytes(const std::string& bytes);

}  // namespace cw::check
