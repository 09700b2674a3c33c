#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <fstream>

#include <chrono>
#include <string>
#include <thread>

#include "dos/dos_error.h"
#include "dos/line_format.h"
#include "host/fd_stream.h"
#include "test_support.h"

namespace cw {
namespace {

using test::error_of;

using namespace std::chrono_literals;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// SIGUSR1 with a handler and without SA_RESTART, so a blocked read or write returns
// EINTR or a short count; restored afterwards.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &saved_, nullptr); }

 private:
  struct sigaction saved_ = {};
};

TEST(FdStream, LinesRoundTripThroughAFile) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "LINES.TXT").string();
  {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_GE(fd.get(), 0);
    FdSink sink(fd.get());
    LineWriter writer(sink);
    writer.write_line("FIRST");
    writer.write_line(std::string(3 * kLineBufferSize, 'm'));
    writer.flush();
  }
  Fd fd(::open(path.c_str(), O_RDONLY));
  ASSERT_GE(fd.get(), 0);
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_END), static_cast<off_t>(5 + 2 + 3 * kLineBufferSize + 2));
  ::lseek(fd.get(), 0, SEEK_SET);
  FdSource source(fd.get());
  LineReader reader(source);
  EXPECT_EQ(reader.read_line(), "FIRST");
  EXPECT_EQ(reader.read_line(), std::string(3 * kLineBufferSize, 'm'));
  EXPECT_TRUE(reader.at_end());
}

TEST(FdStream, FullDeviceRaisesDiskFull) {
  Fd fd(::open("/dev/full", O_WRONLY));
  if (fd.get() < 0) GTEST_SKIP() << "no /dev/full";
  FdSink sink(fd.get());
  EXPECT_EQ(error_of([&] { sink.write("x", 1); }), err::kDiskFull);
}

// A file that can grow no further takes part of a write, then nothing: what the failed
// write put out is taken back, so the file ends with the last whole line, and nothing is
// written after the failure.
TEST(FdStream, FailedWriteLeavesOnlyWholeLinesAndStops) {
  test::ScratchDir dir;
  const std::string path = (dir.path() / "INDEX.IDX").string();
  constexpr rlim_t kLimit = 1000;  // not a multiple of a line or of the buffer
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    FdSink sink(fd.get());
    LineWriter writer(sink);
    int first_failure = -1;
    for (int i = 0; i < 200 && first_failure < 0; ++i) {
      first_failure =
          error_of([&] { writer.write_line("F" + std::to_string(10000 + i) + ".TXT"); });
      if (first_failure == 0) first_failure = -1;
    }
    const int later = error_of([&] { writer.write_line("LATER"); });
    const int at_flush = error_of([&] { writer.flush(); });
    _exit(first_failure == err::kDiskFull && later == err::kDiskFull && at_flush == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty());
  EXPECT_LE(bytes.size(), kLimit);
  EXPECT_EQ(bytes.size() % 12, 0u) << "whole lines of 12 bytes only";
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  EXPECT_EQ(bytes.find("LATER"), std::string::npos);
}

TEST(FdStream, HostErrorsAreMappedPerOperation) {
  test::ScratchDir dir;
  Fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(directory.get(), 0);
  char byte;
  EXPECT_EQ(error_of([&] { FdSource(directory.get()).read(&byte, 1); }), err::kPathFileAccess);
  EXPECT_EQ(error_of([&] { FdSource(-1).read(&byte, 1); }), err::kDeviceIoError);
  EXPECT_EQ(error_of([&] { FdSink(-1).write("x", 1); }), err::kDeviceIoError);
}

// A read blocked on an empty pipe is interrupted by a signal before the data arrives.
TEST(FdStream, InterruptedReadIsRetried) {
  InterruptingSignal signal;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  const pthread_t reader_thread = pthread_self();
  std::thread helper([&] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(reader_thread, SIGUSR1);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(::write(write_end.get(), "D", 1), 1);
  });
  char byte = 0;
  std::size_t count = 0;
  const int error = error_of([&] { count = FdSource(read_end.get()).read(&byte, 1); });
  helper.join();
  EXPECT_EQ(error, 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(byte, 'D');
}

// A write far larger than the pipe blocks, is interrupted (EINTR or a short count) and
// must still deliver every byte in order.
TEST(FdStream, InterruptedAndShortWritesComplete) {
  InterruptingSignal signal;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  std::string payload(1 << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
  const pthread_t writer_thread = pthread_self();
  std::string received;
  std::thread drainer([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(30ms);
      pthread_kill(writer_thread, SIGUSR1);
    }
    char chunk[4096];
    while (received.size() < payload.size()) {
      const ssize_t count = ::read(read_end.get(), chunk, sizeof chunk);
      if (count <= 0) break;
      received.append(chunk, static_cast<std::size_t>(count));
    }
  });
  const int error =
      error_of([&] { FdSink(write_end.get()).write(payload.data(), payload.size()); });
  write_end.close();  // ends the drainer's reading even when the write gave up early
  drainer.join();
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
}

}  // namespace
}  // namespace cw
