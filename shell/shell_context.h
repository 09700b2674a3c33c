// What a built-in command works with: the DOS file services and the output.
#pragma once

#include "platform/host_dos_files.h"
#include "shell/interpreter.h"
#include "shell/output_buffer.h"

namespace cw {

struct ShellContext {
  HostDosFiles& files;
  OutputBuffer& out;
  const ShellHooks& hooks;
};

}  // namespace cw
