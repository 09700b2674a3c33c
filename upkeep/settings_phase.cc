#include "upkeep/settings_phase.h"

#include "platform/dos_files.h"
#include "run/run_sequence.h"
#include "run/steps.h"

namespace cw {

std::string settings_phase(DosFiles& files, ErrorPolicy& policy) {
  constexpr int kSettings = 1;
  std::string temp_directory;
  PhaseBuilder("settings phase")
      .act("1", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kCreateOrKeep); })
      .act("2", [&] { files.close(kSettings); })
      .act("3", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kReadLines); })
      // A file that holds no line counts as one whose first line is empty.
      .act("4", [&] { temp_directory = files.at_end(kSettings) ? "" : files.read_line(kSettings); })
      .act("5", [&] { files.close(kSettings); })
      .go_to_if("6", "7", [&] { return !temp_directory.empty(); })
      .act("6a", [&] { temp_directory = kDefaultTempDirectory; })
      .act("6b", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kWriteLines); })
      .act("6c", [&] { files.write_line(kSettings, temp_directory); })
      .act("6d", [&] { files.close(kSettings); })
      .act("7",
           [&] {
             if (temp_directory.empty() || temp_directory.back() != '\\') temp_directory += '\\';
           })
      .build()
      .run(policy);
  return temp_directory;
}

}  // namespace cw
