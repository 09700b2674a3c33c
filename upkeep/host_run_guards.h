// The run's guards over the host: the platform's refusals, termination requests and the
// log on standard error.
#pragma once

#include "platform/host_tree.h"
#include "platform/run_log.h"
#include "upkeep/run_command.h"
#include "upkeep/run_guards.h"

namespace cw {

class HostRunGuards : public RunGuards {
 public:
  HostRunGuards(HostTree& tree, RunCommand& run_command, RunLog& log)
      : tree_(tree), run_command_(run_command), log_(log) {}

  std::optional<std::string> temp_folder_refusal(const std::string& temp_directory) override;
  bool stop_requested() override;
  void log(std::string_view line) override { log_.line(line); }

 private:
  HostTree& tree_;
  RunCommand& run_command_;
  RunLog& log_;
};

}  // namespace cw
