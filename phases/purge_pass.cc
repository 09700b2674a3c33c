#include <memory>
#include <string>

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "phases/command_lines.h"
#include "phases/index_look_ahead.h"
#include "phases/own_files.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/steps.h"
#include "safety/scope_guard.h"

namespace cw {

void purge_pass(Upkeep& upkeep, ErrorPolicy& policy, const TempFolder& temp_folder,
                bool delete_nothing) {
  const std::string& temp_directory = temp_folder.dos_path;
  constexpr int kCheck = 1;
  constexpr int kIndex = 3;
  Console& console = upkeep.console;
  DosFiles& files = upkeep.files;
  // With deletions ahead, the plain file lines are decided and deleted side by side ahead
  // of their steps; each step takes its own line's outcome.
  const std::unique_ptr<DeletionsAhead> ahead =
      delete_nothing || !upkeep.deletions_ahead ? nullptr : upkeep.deletions_ahead();
  // With commands ahead, the tree commands of the subdirectory lines are started before
  // their steps, and each waits for its own step to act.
  IndexLookAhead index(files, kIndex, ahead.get(), temp_directory,
                       delete_nothing ? nullptr : upkeep.commands_ahead);
  std::string entry;
  // Made again for every entry; kept out here so that their room is reused.
  std::string shown;
  std::string full_path;
  // When the index cannot be opened for reading, every end-of-file test would fail and be
  // followed by the loop body for ever; with no index there is nothing to delete, so the
  // loop head ends the loop instead.
  bool index_open = false;
  // Only a line that names entries inside the temp folder (a DOS name as the index rebuild
  // writes them, a wildcard, a path further down) and that its writer finished is acted on:
  // a line that climbs out, names a drive or the root, holds a blank or a control byte, or
  // was torn by an interrupted write names nothing, so that it can never reach outside the
  // temp directory or name an entry that came later.
  bool acted_on = false;

  PhaseBuilder("purge pass")
      .act("1", [&] { console.position(6, 13); })
      .act("2", [&] { console.print_line("Reading index..."); })
      .act("3", [&] { files.open(kIndexFilePath, kCheck, OpenMode::kCreateOrKeep); })
      .act("4", [&] { files.close(kCheck); })
      .act("5",
           [&] {
             try {
               files.open(kIndexFilePath, kIndex, OpenMode::kReadLines);
             } catch (const DosError& failure) {
               // Tolerated, and then nothing can be deleted: said, or no run would tell.
               upkeep.log(std::string("the index ") + kIndexFilePath +
                              " cannot be opened for reading: " +
                              described_error(failure.number()) + "; nothing is deleted this run",
                          LogEvent::kIndexUnreadable);
               throw;
             }
             index_open = true;
           })
      // A termination request ends the loop: nothing more is deleted, and the index
      // rebuild records what the folder holds now.
      .go_to_if("6", "15",
                [&] {
                  return !index_open || delete_nothing || upkeep.stop_requested() || index.at_end();
                })
      .act("7",
           [&] {
             acted_on = false;
             entry = index.read_line();
             const bool one_name = is_index_entry(entry);
             const bool whole = index.last_line_whole();
             acted_on = is_acted_on(entry, whole);
             if (!one_name)
               upkeep.log(
                   "index line \"" + entry + "\" " +
                       long_name_refusal(entry).value_or("names nothing inside the temp folder") +
                       ": nothing is deleted for it",
                   LogEvent::kSkippedLine);
             else if (!whole)
               upkeep.log(
                   "index line \"" + entry +
                       "\" was never finished (an interrupted write): nothing is deleted for it",
                   LogEvent::kSkippedLine);
           })
      .act("8", [&] { console.position(10, 1); })
      .act("9",
           [&] {
             shown.assign("Deleting: ").append(entry).append(12, ' ');
             console.print_line(shown);
           })
      .go_to_if("10", "14", [&] { return entry.empty() || entry.back() != '\\'; })
      .act("11",
           [&] {
             if (acted_on) upkeep.run_command(tree_command_line(temp_directory, entry));
           })
      .act("12", [&] { full_path.assign(temp_directory).append(entry); })
      .act_then_go_to(
          "13", "6",
          [&] {
            if (acted_on)
              files.remove_directory(std::string_view(full_path).substr(0, full_path.size() - 1));
          })
      .act_then_go_to("14", "6",
                      [&] {
                        if (!acted_on) return;
                        full_path.assign(temp_directory).append(entry);
                        index.delete_files(full_path);
                      })
      .act("15",
           [&] {
             // What is under way finishes; nothing more is begun.
             index.stop();
             files.close(kIndex);
           })
      .act("16", [&] { console.position(10, 1); })
      .act("17", [&] { console.print_line(std::string(40, ' ')); })
      .build()
      .run(policy);
}

}  // namespace cw
