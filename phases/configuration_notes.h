// What stands in a run's way once its settings are known, said in the log: drive C:, the
// minimum age, the drive mappings, the settings line, the temp folder and the interpreter.
#pragma once

#include "file_services/host_dos_files.h"
#include "log/run_outcome.h"
#include "phases/run_command.h"
#include "phases/temp_folder.h"
#include "safety/minimum_age.h"

namespace cw {

// What the notes found that later steps must not say again.
struct ConfigurationFindings {
  bool drive_c_unwritable = false;  // drive C:'s root takes no file at all
  bool listing_too_long = false;    // the listing command line can never be passed
};

// Says in the log, through `outcome`, each thing that keeps the run from cleaning `folder`
// (an error that stops cleaning) and each that is worth knowing (a warning or a notice).
ConfigurationFindings tell_configuration(HostDosFiles& files, RunCommand& run_command,
                                         const MinimumAge& minimum_age, const TempFolder& folder,
                                         RunOutcome& outcome);

}  // namespace cw
