// The interpreter as a run starts it, with the pins of the run's folders in its environment:
// a pin text that cannot be read makes it act on nothing, never on folders unchecked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "drives/folder_pins.h"
#include "host/entry_status.h"
#include "host/unique_fd.h"
#include "test_support.h"
#include "upkeep_safety_runs.h"

namespace cw {
namespace {

namespace fs = std::filesystem;

class InterpreterPins : public test::TempDrive {};

// The pins a run would hand on for drive C:'s root and its temp folder.
std::string real_pins(const fs::path& drive_root, const fs::path& temp) {
  FolderPins pins;
  for (const auto& [key, path] :
       {std::pair<std::string, fs::path>{"C:", drive_root}, {"C:\\WINDOWS\\TEMP", temp}}) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::optional<EntryStatus> status = status_of(fd.get(), "");
    EXPECT_TRUE(status.has_value()) << path;
    if (status) pins.add(key, FolderIdentity::of(*status));
  }
  return pins.text();
}

TEST_F(InterpreterPins, APinTextThatCannotBeReadMakesTheCommandActOnNothing) {
  test::ScratchDir logs;
  struct Case {
    const char* what;
    std::optional<std::string> pins;  // nullopt: no pins handed on
    bool removed;
  } cases[] = {
      {"no pins: a command started by hand", std::nullopt, true},
      {"the run's own pins", real_pins(root(), host("WINDOWS/TEMP")), true},
      {"an empty text", "", false},
      {"no pin text at all", "garbage", false},
      {"a record cut short", "C:,2049", false},
      {"a birth time out of range", "C:,2049,131077,1700000000.1000000000", false},
      {"a good record, then a damaged one", real_pins(root(), host("WINDOWS/TEMP")) + ";T:\\X",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(host("WINDOWS/TEMP/SUB"));
    write_file("WINDOWS/TEMP/SUB/FILE.TXT", "file");
    test::LaunchOptions options;
    options.arguments = {"/C", "DELTREE /Y C:\\WINDOWS\\TEMP\\SUB"};
    if (c.pins) options.environment = {std::string(kPinVariable) + "=" + *c.pins};
    test::Launch launch(logs.path(), options, test::built_interpreter_path());
    const std::optional<test::RunOutcome> outcome = launch.wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(exists("WINDOWS/TEMP/SUB"), !c.removed) << outcome->out;
    EXPECT_EQ(outcome->out.find("The run's folders changed; nothing is done") != std::string::npos,
              !c.removed)
        << outcome->out;
  }
}

}  // namespace
}  // namespace cw
