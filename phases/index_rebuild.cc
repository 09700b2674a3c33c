#include <string>

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "phases/command_lines.h"
#include "phases/listing_cutter.h"
#include "phases/own_files.h"
#include "phases/upkeep_phases.h"
#include "run/console.h"
#include "run/steps.h"

namespace cw {

void index_rebuild(Upkeep& upkeep, ErrorPolicy& policy, const TempFolder& temp_folder) {
  constexpr int kIndex = 4;
  constexpr int kListing = 6;
  Console& console = upkeep.console;
  DosFiles& files = upkeep.files;
  std::string line;
  std::string name;
  std::string extension;
  std::string type;
  // As in the purge pass: an unopened listing would keep the loop going for ever, so the
  // loop head ends it and the index stays re-created and empty.
  bool listing_open = false;
  // A listing file that a stopped run left behind names what the temp directory held
  // then, and a listing command that cannot start (or cannot write) leaves it in place:
  // read as this run's listing, it would record names that this run never saw, so that the
  // next run would delete what takes those names later. It is removed before the listing
  // command runs, and one that cannot be removed is never read.
  bool leftover_listing = false;
  bool line_whole = false;

  PhaseBuilder("index rebuild")
      .act("1", [&] { console.position(6, 11); })
      .act("2", [&] { console.print_line("Resetting index..."); })
      .act("3",
           [&] {
             leftover_listing = true;
             try {
               files.delete_files(kListingFilePath);
             } catch (const DosError& failure) {
               // 53: none left behind, nothing that could be read as a listing.
               if (failure.number() != err::kFileNotFound) throw;
             }
             leftover_listing = false;
             if (upkeep.guards) upkeep.guards->listing_begins(temp_folder);
             upkeep.run_command(listing_command_line(temp_folder.dos_path));
           })
      .act("4",
           [&] {
             if (leftover_listing) return;  // the loop head then ends the loop at once
             try {
               files.open(kListingFilePath, kListing, OpenMode::kReadLines);
             } catch (const DosError& failure) {
               // Tolerated, and then nothing is recorded: a run that said nothing would look
               // as if it had cleaned.
               upkeep.log(std::string("the listing command left no listing ") + kListingFilePath +
                              " (" + described_error(failure.number()) +
                              "); this run records nothing",
                          LogEvent::kNoListing);
               throw;
             }
             listing_open = true;
           })
      .act("5", [&] { files.delete_files(kIndexFilePath); })
      .act("6",
           [&] {
             if (upkeep.guards) upkeep.guards->index_about_to_be_created(temp_folder);
             try {
               files.open(kIndexFilePath, kIndex, OpenMode::kWriteLines);
             } catch (const DosError& failure) {
               // Tolerated, and then nothing is recorded: said, or no run would tell.
               upkeep.log(std::string("the index ") + kIndexFilePath + " cannot be created: " +
                              described_error(failure.number()) + "; this run records nothing",
                          LogEvent::kIndexUncreatable);
               throw;
             }
           })
      .go_to_if("7", "16", [&] { return !listing_open || files.at_end(kListing); })
      // A last line that the listing command did not finish (a full disk, an interruption)
      // is never recorded: it could name an entry that is not there.
      .act("8",
           [&] {
             line_whole = false;
             line = files.read_line(kListing);
             line_whole = files.last_line_whole(kListing);
           })
      .go_to_if("9", "7", [&] { return !line_whole || is_skipped_listing_line(line); })
      .act("10", [&] { name = listing_name(line); })
      .act("11", [&] { extension = listing_extension(line); })
      .act("12", [&] { type = listing_type(line); })
      .act("13",
           [&] {
             if (!extension.empty()) name = name + "." + extension;
           })
      .act("14",
           [&] {
             if (type == "<DIR>") name += '\\';
           })
      .act_then_go_to("15", "7", [&] { files.write_line(kIndex, name); })
      .act("16", [&] { files.close(kIndex); })
      .act("17", [&] { files.close(kListing); })
      .act("18", [&] { files.delete_files(kListingFilePath); })
      .build()
      .run(policy);
}

}  // namespace cw
