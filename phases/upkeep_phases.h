// The three phases of a run, over the DOS file services and the console.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dos/deletions_ahead.h"
#include "phases/commands_ahead.h"
#include "phases/run_guards.h"
#include "phases/temp_folder.h"
#include "run/run_sequence.h"

namespace cw {

class Console;
class DosFiles;

// Runs one command line through the command interpreter and waits for it.
using CommandRunner = std::function<void(std::string_view command_line)>;

struct Upkeep {
  Console& console;
  DosFiles& files;
  CommandRunner run_command;
  // The guards and the log; none in tests of the steps alone.
  RunGuards* guards = nullptr;
  // Starts the deletions ahead for one purge pass (null or returning null: every line is
  // deleted at its own step).
  std::function<std::unique_ptr<DeletionsAhead>()> deletions_ahead = {};
  // Starts the tree commands of subdirectory lines ahead of their steps (null: each starts
  // at its own step).
  CommandsAhead* commands_ahead = nullptr;

  bool stop_requested() const { return guards && guards->stop_requested(); }
  void log(std::string_view line, LogEvent event = LogEvent::kWarning) const {
    if (guards) guards->log(line, event);
  }
};

// Deletes every entry that the index file names from the temp directory; with
// `delete_nothing`, reads the index and deletes nothing.
void purge_pass(Upkeep& upkeep, ErrorPolicy& policy, const TempFolder& temp_folder,
                bool delete_nothing = false);

// Lists the temp directory into the listing file and writes the index file anew from it.
void index_rebuild(Upkeep& upkeep, ErrorPolicy& policy, const TempFolder& temp_folder);

class UpkeepPhases : public RunPhases {
 public:
  explicit UpkeepPhases(Upkeep upkeep) : upkeep_(std::move(upkeep)) {}
  void settings(ErrorPolicy& policy) override;
  void purge(ErrorPolicy& policy) override;
  void rebuild_index(ErrorPolicy& policy) override;
  // The folder that the settings named, pinned when the guards admitted it.
  const TempFolder& temp_folder() const { return temp_folder_; }

 private:
  Upkeep upkeep_;
  TempFolder temp_folder_;
  // Set when the guards refuse the temp folder: the run then deletes and records nothing.
  bool refused_ = false;
};

}  // namespace cw
