// What a run hands each command it starts, through the command's environment: one type,
// which the run turns into strings and the interpreter reads back. Every part is either set
// or removed, so that a string of the same name in the program's own environment never
// reaches a command.
#pragma once

#include <string>
#include <vector>

namespace cw {

// The moment from which entries are newcomers, and the record whose folders they know.
inline constexpr const char* kNewcomerRuleVariable = "CLEARWARDEN_BORN_BEFORE";
// The directories on the command's paths that the run has found already.
inline constexpr const char* kResolutionHintVariable = "CLEARWARDEN_RESOLVED";
// The identities of the folders the run works in.
inline constexpr const char* kPinVariable = "CLEARWARDEN_PINNED";
// "stderr": the command writes the run's log on standard error too.
inline constexpr const char* kLogVariable = "CLEARWARDEN_LOG";
// The descriptor that a command adds its counts to.
inline constexpr const char* kTallyFdVariable = "CLEARWARDEN_TALLY_FD";
// The descriptor of the sealed file of entries that processes hold.
inline constexpr const char* kHeldFdVariable = "CLEARWARDEN_HELD_FD";
// The descriptor that a command started ahead of its step waits at.
inline constexpr const char* kStartGateVariable = "CLEARWARDEN_GATE_FD";

struct ChildEnvironment {
  std::string newcomer_rule;  // NewcomerRule::text(); empty: none
  std::string resolved;       // ResolutionHints::text(); empty: none
  std::string pinned;         // FolderPins::text(); empty: none
  bool log_to_standard_error = false;
  int tally_fd = -1;  // -1: none
  int held_fd = -1;
  int gate_fd = -1;

  // "NAME=value" for each part that is set, and "NAME" alone for each that is not: the
  // caller removes those from what the command inherits.
  std::vector<std::string> strings() const;
  // The parts that `environment` (the process's own when null) sets; a descriptor only when
  // it is a number above 2, whether it is open is for its reader to find out.
  static ChildEnvironment read(char* const* environment = nullptr);

  friend bool operator==(const ChildEnvironment&, const ChildEnvironment&) = default;
};

}  // namespace cw
