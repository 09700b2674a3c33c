/*
 * Runs numbered steps that create the settings file if needed, read its first line, write the
 * default when that line is empty, and end the path with \. The steps share temp_directory and
 * found: an empty temp_directory leads to the default, unless found holds a fault, which skips the
 * writing steps.
 */
#include "phases/settings_phase.h"

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "dos/line_format.h"
#include "phases/own_files.h"
#include "run/steps.h"

namespace cw {

// Any number outside these four counts as a file that is there, so an unknown failure never leads
// to the default being written over it.
bool says_no_settings_file(const DosError& failure) {
  switch (failure.number()) {
    case err::kFileNotFound:
    case err::kDeviceUnavailable:
    case err::kDiskNotReady:
    case err::kPathNotFound:
      return true;
    default:
      return false;
  }
}

std::string settings_phase(DosFiles& files, ErrorPolicy& policy, SettingsFault* fault) {
  constexpr int kSettings = 1;
  std::string temp_directory;
  // Set when the file is there and gives no line: it is then never replaced.
  SettingsFault found;
  auto note = [&found](SettingsFault::Stage stage, const DosError& failure) {
    found = {stage, failure.number(), failure.host_errno()};
  };
  PhaseBuilder("settings phase")
      .act("1", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kCreateOrKeep); })
      .act("2", [&] { files.close(kSettings); })
      .act("3",
           [&] {
             try {
               files.open(kSettingsFilePath, kSettings, OpenMode::kReadLines);
             } catch (const DosError& failure) {
               if (!says_no_settings_file(failure)) note(SettingsFault::Stage::kOpen, failure);
               throw;
             }
           })
      // A file that holds no line counts as one whose first line is empty.
      .act("4",
           [&] {
             // After a fault in step 3 no file is open for reading, so the path stays empty.
             if (found.any() || files.at_end(kSettings)) return;
             try {
               temp_directory = files.read_line(kSettings);
             } catch (const DosError& failure) {
               note(SettingsFault::Stage::kFirstLine, failure);
               throw;
             }
           })
      .act("5", [&] { files.close(kSettings); })
      .go_to_if("6", "7", [&] { return !temp_directory.empty() || found.any(); })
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
  if (fault) *fault = found;
  return temp_directory;
}

}  // namespace cw
