/*
 * Drives InetListenInfo and UnixListenInfo through open, serve and close without a Listener: where
 * a serving thread is needed, the test plays it by calling activate(), waiting for input and
 * calling threadEnded(). Address, type, family and owner are set before open(), which makes the
 * socket and, for port 0, records the port it got. The Unix tests share a fixture with a private
 * directory and one path in it, and check when the file there is created, replaced or removed.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "net/CvSocket.h"
#include "net/InetListenInfo.h"
#include "net/ListenInfo.h"
#include "net/UnixListenInfo.h"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  // lstat() doesn't follow symbolic links, so the path itself is tested, whatever kind of file it
  // names.
  return lstat(path.c_str(), &st) == 0;
}

class UnixListenInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvlisten.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/.4711_pos_sun";
  }
  // unlink() may fail because a test has already removed the file; it still has to come before
  // rmdir(), which needs an empty directory.
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST(ListenInfoTest, StartsWithNoSocketAndNoThread) {
  InetListenInfo info(0, "CorvaTestService", "status");
  EXPECT_EQ(info.getSocket(), nullptr);
  // A new listener already reads as THREAD_BUSY, so the state alone doesn't tell whether a thread
  // serves it; waitTillInactive() returning 1 shows that none does.
  EXPECT_EQ(info.threadState(), ListenInfo::THREAD_BUSY);
  EXPECT_EQ(info.threadId(), static_cast<pthread_t>(-1));
  EXPECT_EQ(info.CVthreadId(), -1);
  EXPECT_EQ(info.securityMethod(), SEC_NOT_SET);
  EXPECT_STREQ(info.identity().c_str(), "status");
  EXPECT_STREQ(info.service(), "CorvaTestService");
  EXPECT_EQ(info.localConnect(), nullptr);
  EXPECT_EQ(info.waitTillInactive(0), 1);
  EXPECT_EQ(info.close(), 0);
}

TEST(ListenInfoTest, InetListenerRecordsThePortItGot) {
  InetListenInfo info;
  info.setAddress("127.0.0.1");
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  ASSERT_NE(info.getSocket(), nullptr);
  EXPECT_GT(info.port(), 0);
  EXPECT_EQ(info.getSocket()->localPort(), info.port());

  CvSocket client(AF_INET, SOCK_STREAM);
  EXPECT_EQ(client.connect("127.0.0.1", info.port(), 2000), 0);
  info.close();
  EXPECT_EQ(info.getSocket(), nullptr);
}

TEST(ListenInfoTest, InetListenerOnATakenPortFails) {
  InetListenInfo first;
  first.setAddress("127.0.0.1");
  ASSERT_EQ(first.open(), 0);
  InetListenInfo second(first.port());
  second.setAddress("127.0.0.1");
  EXPECT_EQ(second.open(), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(second.getSocket(), nullptr);
}

TEST(ListenInfoTest, DatagramListenerReceives) {
  InetListenInfo info;
  info.setType(SOCK_DGRAM);
  info.setFamily(AF_INET6);
  info.setAddress("::1");
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  CvSocket tx(AF_INET6, SOCK_DGRAM);
  // On a datagram socket this just sets the destination; nothing is exchanged with the receiver.
  ASSERT_EQ(tx.connect("::1", info.port(), 1000), 0);
  ASSERT_EQ(tx.write("CV_HB\n", 6), 6);
  ASSERT_EQ(info.activate(), 0);
  EXPECT_EQ(info.waitForInput(5000), 1);
  char buf[16];
  EXPECT_EQ(info.getSocket()->recvFrom(buf, sizeof buf), 6);
  info.threadEnded();
}

TEST(ListenInfoTest, WakeUpEndsAWaitAndDisturbsTheState) {
  InetListenInfo info;
  info.setAddress("127.0.0.1");
  ASSERT_EQ(info.open(), 0);
  ASSERT_EQ(info.activate(), 0);
  EXPECT_EQ(info.activate(), -1);  // one serving thread at a time
  EXPECT_EQ(errno, EBUSY);
  ASSERT_TRUE(info.markWaiting());
  EXPECT_EQ(info.waitForInput(10), 0);  // nothing came: timed out
  // The wake-up comes before the wait and isn't lost: the wait without limit still returns 0. The
  // state then stays THREAD_WOKEN, markBusy() refuses, and the listener counts as active until
  // threadEnded().
  info.wakeUpListenThread();
  EXPECT_EQ(info.waitForInput(-1), 0);
  EXPECT_FALSE(info.markBusy());
  EXPECT_EQ(info.threadState(), ListenInfo::THREAD_WOKEN);
  EXPECT_EQ(info.waitTillInactive(10), 0);
  info.threadEnded();
  EXPECT_EQ(info.waitTillInactive(10), 1);
  // A new serving thread starts undisturbed.
  ASSERT_EQ(info.activate(), 0);
  EXPECT_TRUE(info.markWaiting());
  EXPECT_EQ(info.waitForInput(10), 0);
  EXPECT_TRUE(info.markBusy());
  info.threadEnded();
}

TEST_F(UnixListenInfoTest, ListensAndRemovesItsFileOnClose) {
  UnixListenInfo info(path_.c_str(), "pos");
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  EXPECT_TRUE(exists(path_));
  CvSocket client(AF_UNIX, SOCK_STREAM);
  EXPECT_EQ(client.connectUnix(path_.c_str(), 1000), 0);
  info.close();
  EXPECT_FALSE(exists(path_));
}

TEST_F(UnixListenInfoTest, ReplacesAStaleSocketFile) {
  {
    CvSocket dead(AF_UNIX, SOCK_STREAM);
    ASSERT_EQ(dead.bindUnix(path_.c_str()), 0);
  }  // the file stays behind, nobody listening
  ASSERT_TRUE(exists(path_));
  UnixListenInfo info(path_.c_str());
  // A leftover file would make a plain bind() fail with EADDRINUSE, so open() has to replace it
  // when nobody listens.
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  CvSocket client(AF_UNIX, SOCK_STREAM);
  EXPECT_EQ(client.connectUnix(path_.c_str(), 1000), 0);
}

TEST_F(UnixListenInfoTest, LeavesALiveListenerAndOtherFilesAlone) {
  UnixListenInfo live(path_.c_str());
  ASSERT_EQ(live.open(), 0);
  UnixListenInfo second(path_.c_str());
  EXPECT_EQ(second.open(), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  CvSocket client(AF_UNIX, SOCK_STREAM);
  // Connecting by path needs the file, so this also shows that the failed open() didn't remove it.
  EXPECT_EQ(client.connectUnix(path_.c_str(), 1000), 0);  // still the live one's
  // Closing removes the socket file, so that fopen() can create a regular file under the same
  // name.
  live.close();

  FILE* f = fopen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  UnixListenInfo on_file(path_.c_str());
  EXPECT_EQ(on_file.open(), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_TRUE(exists(path_));
}

TEST_F(UnixListenInfoTest, CloseLeavesAFileThatReplacedItsOwn) {
  UnixListenInfo info(path_.c_str());
  ASSERT_EQ(info.open(), 0);
  // From here the path is free for another socket's file while info is still open. close() must
  // not remove a file just because the name matches.
  unlink(path_.c_str());
  CvSocket other(AF_UNIX, SOCK_STREAM);
  ASSERT_EQ(other.bindUnix(path_.c_str()), 0);
  info.close();
  EXPECT_TRUE(exists(path_));
}

TEST_F(UnixListenInfoTest, SocketFileGoesToItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  UnixListenInfo info(path_.c_str());
  info.setOwner(nobody->pw_uid, nobody->pw_gid);
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
}

TEST_F(UnixListenInfoTest, DatagramSocketHasNoListenQueue) {
  UnixListenInfo info(path_.c_str());
  info.setType(SOCK_DGRAM);
  // open() must leave out the listen step here, since listen(2) fails on datagram sockets.
  ASSERT_EQ(info.open(), 0) << strerror(errno);
  CvSocket tx(AF_UNIX, SOCK_DGRAM);
  ASSERT_EQ(tx.connectUnix(path_.c_str(), 1000), 0);
  EXPECT_EQ(tx.write("x", 1), 1);
  info.close();
  EXPECT_FALSE(exists(path_));
}

TEST(UnixListenInfoPathTest, OpenWithoutPathFails) {
  UnixListenInfo info;
  EXPECT_EQ(info.path(), nullptr);
  EXPECT_EQ(info.open(), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
