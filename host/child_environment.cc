#include "host/child_environment.h"

#include <charconv>
#include <string_view>

extern char** environ;

namespace cw {
namespace {

std::string part(const char* name, const std::string& value) {
  return value.empty() ? std::string(name) : std::string(name) + "=" + value;
}

std::string descriptor_part(const char* name, int fd) {
  return fd > 2 ? std::string(name) + "=" + std::to_string(fd) : std::string(name);
}

const char* value_of(char* const* environment, std::string_view name) {
  for (char* const* entry = environment; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      return *entry + name.size() + 1;
  }
  return nullptr;
}

int descriptor_of(const char* text) {
  if (!text) return -1;
  const std::string_view digits(text);
  int fd = -1;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  if (error != std::errc() || end != digits.data() + digits.size() || fd <= 2) return -1;
  return fd;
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
  if (!environment) environment = environ;
  ChildEnvironment read;
  auto text = [environment](const char* name) {
    const char* value = value_of(environment, name);
    return value ? std::string(value) : std::string();
  };
  read.newcomer_rule = text(kNewcomerRuleVariable);
  read.resolved = text(kResolutionHintVariable);
  read.pinned = text(kPinVariable);
  read.log_to_standard_error = text(kLogVariable) == "stderr";
  read.tally_fd = descriptor_of(value_of(environment, kTallyFdVariable));
  read.held_fd = descriptor_of(value_of(environment, kHeldFdVariable));
  read.gate_fd = descriptor_of(value_of(environment, kStartGateVariable));
  return read;
}

}  // namespace cw
