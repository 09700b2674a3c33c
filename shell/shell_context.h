// What a built-in command works with: the DOS file services and the output.
#pragma once

#include <memory>
#include <optional>

#include "file_services/host_dos_files.h"
#include "safety/held_entries.h"
#include "safety/newcomer_rule.h"
#include "shell/interpreter.h"
#include "shell/output_buffer.h"

namespace cw {

// What the environment tells the built-ins about the run that started them.
struct ShellSettings {
  // Entries born at or after this moment are newcomers that DELTREE never removes.
  std::optional<NewcomerRule> newcomers;
  // The rule was given but cannot be read: DELTREE removes nothing rather than guess.
  bool newcomer_rule_unreadable = false;
  // The entries that running processes held when the run began: DELTREE never removes
  // them. None when the run handed none.
  std::shared_ptr<const HeldEntries> held;
  // A set was handed but cannot be read: DELTREE removes nothing rather than guess.
  bool held_entries_unreadable = false;
  // The program that started the command logs on standard error: so does DELTREE.
  bool log_to_standard_error = false;
  // The descriptor that the program reads DELTREE's counts from for its summary, or -1.
  int tally_fd = -1;
};

// The settings from the environment: CLEARWARDEN_BORN_BEFORE, CLEARWARDEN_HELD_FD,
// CLEARWARDEN_LOG and CLEARWARDEN_TALLY_FD.
ShellSettings shell_settings_from_environment();

struct ShellContext {
  HostDosFiles& files;
  OutputBuffer& out;
  const ShellHooks& hooks;
  const ShellSettings& settings;
};

}  // namespace cw
