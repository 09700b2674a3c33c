// The interpreter's output: written out in whole lines, so that a listing cut short by a
// full disk ends with a whole line.
#include "shell/output_buffer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_support.h"

namespace cw {
namespace {

TEST(OutputBuffer, AListingCutShortByAFullDiskEndsWithAWholeLine) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "LISTING").string();
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{70000, 70000};  // room for one buffer, not for two
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      OutputBuffer out(fd);
      // Each line goes in as its text and then its CR LF, as DIR writes its lines.
      for (int i = 0; i < 2000; ++i) out.line(std::string(100, 'x'));
    }
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 102u);
  EXPECT_LE(bytes.size(), 70000u);
  EXPECT_EQ(bytes.size() % 102, 0u) << bytes.size();
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
}

}  // namespace
}  // namespace cw
