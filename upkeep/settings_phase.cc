/*
 * Gets the temp directory from the first settings line in numbered steps run under the caller's
 * error policy, and words the reason when that line cannot be read. The steps share the directory
 * text and the read error: only an empty text without an error leads to the default being written
 * back.
 */
#include "upkeep/settings_phase.h"

#include "dos/dos_error.h"
#include "dos/dos_files.h"
#include "dos/line_format.h"
#include "run/steps.h"
#include "upkeep/own_files.h"

namespace cw {

std::string unreadable_settings_reason(int error, std::optional<std::size_t> length) {
  std::string why = std::string("the first line of the settings file ") + kSettingsFilePath +
                    " cannot be read whole (";
  // The length is told only with this error and when known; otherwise the error's general
  // description stands in.
  if (error == err::kIllegalFunctionCall && length)
    why += std::to_string(*length) + " bytes, longer than the " + std::to_string(kMaxLineLength) +
           " a line may hold";
  else
    why += described_error(error);
  return why + "): the file is left as it is, and nothing is deleted or recorded";
}

std::string settings_phase(DosFiles& files, ErrorPolicy& policy, int* unreadable) {
  constexpr int kSettings = 1;
  std::string temp_directory;
  // Set when the file holds a first line that cannot be read: it is then never replaced.
  int read_error = 0;
  // Steps 1 and 2 create a missing file, so that step 3 has one to open for reading.
  PhaseBuilder("settings phase")
      .act("1", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kCreateOrKeep); })
      .act("2", [&] { files.close(kSettings); })
      .act("3", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kReadLines); })
      // A file that holds no line counts as one whose first line is empty.
      .act("4",
           [&] {
             if (files.at_end(kSettings)) return;
             try {
               temp_directory = files.read_line(kSettings);
             } catch (const DosError& failure) {
               // Noted before the rethrow: if the policy lets the steps go on, the text is still
               // empty, and only this number keeps step 6 from overwriting the file.
               read_error = failure.number();
               throw;
             }
           })
      .act("5", [&] { files.close(kSettings); })
      .go_to_if("6", "7", [&] { return !temp_directory.empty() || read_error != 0; })
      .act("6a", [&] { temp_directory = kDefaultTempDirectory; })
      .act("6b", [&] { files.open(kSettingsFilePath, kSettings, OpenMode::kWriteLines); })
      .act("6c", [&] { files.write_line(kSettings, temp_directory); })
      .act("6d", [&] { files.close(kSettings); })
      .act("7",
           [&] {
             // "C:\TEMP" becomes "C:\TEMP\" and "C:\" stays; a text left empty by a failed read
             // becomes a lone "\".
             if (temp_directory.empty() || temp_directory.back() != '\\') temp_directory += '\\';
           })
      .build()
      .run(policy);
  if (unreadable) *unreadable = read_error;
  return temp_directory;
}

}  // namespace cw
