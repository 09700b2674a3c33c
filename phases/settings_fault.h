// Why a run cleans nothing when its settings file is there and gives no line: the words
// of the run's log and of the check, which name the file and the host's error.
#pragma once

#include <string>

#include "phases/settings_phase.h"

namespace cw {

class HostDosFiles;

// What stands in the way (`fault` as the settings phase found it, any() true): a file that
// cannot be opened as a regular file (what it is, as the host has it now, and the host's
// error), or a first line that cannot be read whole (its length, when it can be measured).
std::string settings_fault_reason(const SettingsFault& fault, HostDosFiles& files);

}  // namespace cw
