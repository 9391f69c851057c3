#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "SpawnRelay.h"
#include "testing/StreamText.h"
#include "util/testing/Eventually.h"

namespace {

std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(SpawnRelayTest, CopiesEverythingUntilEndOfFile) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string sent = pattern(20000);
  std::thread writer([&] {
    // In pieces, so the relay meets more than one read.
    for (size_t at = 0; at < sent.size(); at += 3000) {
      size_t n = std::min<size_t>(3000, sent.size() - at);
      EXPECT_EQ(write(sv[1], sent.data() + at, n), static_cast<ssize_t>(n));
    }
    close(sv[1]);
  });
  FILE* out = tmpfile();
  int copied = transferToStdout(sv[0], 0, fileno(out));
  writer.join();
  EXPECT_EQ(copied, 20000);
  EXPECT_EQ(contents(out), sent);
  fclose(out);
  close(sv[0]);
}

// The peer stays open and silent after its bytes: a bounded wait ends the
// relay with what was copied.
TEST(SpawnRelayTest, ATimedOutWaitAnswersTheBytesCopied) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(write(sv[1], "hello", 5), 5);
  FILE* out = tmpfile();
  EXPECT_EQ(transferToStdout(sv[0], 50, fileno(out)), 5);
  EXPECT_EQ(contents(out), "hello");
  fclose(out);
  close(sv[0]);
  close(sv[1]);
}

// A write that fails ends the relay, told apart from the byte count.
TEST(SpawnRelayTest, AFailedWriteIsToldApartFromTheCount) {
  struct Case {
    const char* what;
    const char* out;  // where the bytes go
    int copied;
    bool failed;
  };
  const Case cases[] = {
      {"written", "/dev/null", 5, false},
      {"a full disk", "/dev/full", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "hello", 5), 5);
    close(sv[1]);
    int out = open(c.out, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    bool failed = !c.failed;
    EXPECT_EQ(transferToStdout(sv[0], 0, out, &failed), c.copied);
    EXPECT_EQ(failed, c.failed);
    close(out);
    close(sv[0]);
  }
}

std::atomic<int> interrupts{0};
void on_signal(int) {
  interrupts.fetch_add(1);
}

// The number of the system call thread tid sleeps in, as text ("running"
// while it runs).
std::string blocked_in(pid_t tid) {
  std::string at = read_file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  return at.substr(0, at.find(' '));
}

bool waiting_in_poll(pid_t tid) {
  std::string call = blocked_in(tid);
  return call == std::to_string(SYS_poll) || call == std::to_string(SYS_ppoll);
}

// Signals that interrupt the wait do not end the relay. Each signal is sent
// only once the relay sleeps in its wait, and the next only after the
// handler ran, so every one of them interrupts a wait.
TEST(SpawnRelayTest, AnInterruptedWaitGoesOn) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: the wait is interrupted
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pthread_t relay_thread = pthread_self();
  pid_t relay_tid = static_cast<pid_t>(syscall(SYS_gettid));
  interrupts = 0;
  constexpr int kInterrupts = 3;
  std::atomic<int> sent{0};
  std::thread poker([&] {
    for (int i = 0; i < kInterrupts; ++i) {
      if (!eventually([&] { return waiting_in_poll(relay_tid); }, 30000)) break;
      pthread_kill(relay_thread, SIGUSR1);
      sent.fetch_add(1);
      if (!eventually([&] { return interrupts.load() > i; }, 30000)) break;
    }
    EXPECT_EQ(write(sv[1], "after", 5), 5);
    close(sv[1]);
  });
  FILE* out = tmpfile();
  int copied = transferToStdout(sv[0], 0, fileno(out));
  poker.join();
  EXPECT_EQ(sent.load(), kInterrupts);
  EXPECT_EQ(interrupts.load(), kInterrupts);
  EXPECT_EQ(copied, 5);
  EXPECT_EQ(contents(out), "after");
  fclose(out);
  close(sv[0]);
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
