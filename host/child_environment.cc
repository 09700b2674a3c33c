/*
 * Writes the parts as environment strings and reads them back through the same variable names, so
 * a part added to one direction has to be added to the other as well.
 */
#include "host/child_environment.h"

#include "host/environment_value.h"
#include "host/inherited_descriptor.h"

namespace cw {
namespace {

// An empty value gives the bare name, which asks for removal; a part set to an empty text
// therefore cannot be passed on.
std::string part(const char* name, const std::string& value) {
  return value.empty() ? std::string(name) : std::string(name) + "=" + value;
}

// Standard descriptors count as unset: 2 gives the bare name, 3 gives "NAME=3".
std::string descriptor_part(const char* name, int fd) {
  return fd > 2 ? std::string(name) + "=" + std::to_string(fd) : std::string(name);
}

}  // namespace

std::vector<std::string> ChildEnvironment::strings() const {
  return {part(kNewcomerRuleVariable, newcomer_rule),
          part(kResolutionHintVariable, resolved),
          part(kPinVariable, pinned),
          part(kLogVariable, log_to_standard_error ? "stderr" : ""),
          descriptor_part(kTallyFdVariable, tally_fd),
          descriptor_part(kHeldFdVariable, held_fd),
          descriptor_part(kStartGateVariable, gate_fd)};
}

ChildEnvironment ChildEnvironment::read(char* const* environment) {
  ChildEnvironment read;
  auto text = [environment](const char* name) {
    const char* value = environment_value(environment, name);
    return value ? std::string(value) : std::string();
  };
  read.newcomer_rule = text(kNewcomerRuleVariable);
  read.resolved = text(kResolutionHintVariable);
  read.pinned = text(kPinVariable);
  // Only the exact word turns this on; an absent variable or another value leaves it false.
  read.log_to_standard_error = text(kLogVariable) == "stderr";
  read.tally_fd = descriptor_number(environment_value(environment, kTallyFdVariable));
  read.held_fd = descriptor_number(environment_value(environment, kHeldFdVariable));
  read.gate_fd = descriptor_number(environment_value(environment, kStartGateVariable));
  return read;
}

}  // namespace cw
