// Guards for tests of the purge alone: they refuse nothing, log nothing, and say that a
// termination request has come once `stop` is set.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "phases/run_guards.h"

namespace cw::test {

class StoppingGuards : public RunGuards {
 public:
  std::optional<std::string> admit_temp_folder(TempFolder&) override { return std::nullopt; }
  bool stop_requested() override { return stop; }
  void log(std::string_view, LogEvent) override {}
  std::optional<std::string> begin_purge(const TempFolder&) override { return std::nullopt; }
  void purge_ended() override {}
  void listing_begins(const TempFolder&) override {}
  void index_about_to_be_created(const TempFolder&) override {}
  void settings_known(const TempFolder&) override {}
  void settings_unreadable(const SettingsFault&) override {}
  std::atomic<bool> stop{false};
};

}  // namespace cw::test
