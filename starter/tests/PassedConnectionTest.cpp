// A passed connection: the starter's first answer reaches the client as a
// record of its own, the client's next record is read from the start, and
// a released descriptor outlives the stream.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "util/String.h"

#include "net/CvSocket.h"
#include "PassedConnection.h"

namespace {

TEST(PassedConnection, AnswersFirstThenReadsTheClientsRecordAndHandsTheDescriptorOn) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CvStream client(new CvSocket(sv[1]));
  PassedConnection conn(sv[0]);

  ASSERT_TRUE(conn.answer(-9));
  client.decode();
  int first = 0;
  ASSERT_TRUE(client.route(first));
  ASSERT_TRUE(client.skiprecord());
  EXPECT_EQ(first, -9);

  client.encode();
  int task = 3;
  string cmd = "echo hi";
  ASSERT_TRUE(client.route(task) && client.route(cmd) && client.endofrecord(1));
  conn.stream().decode();
  int got_task = -1;
  string got_cmd;
  ASSERT_TRUE(conn.stream().route(got_task) && conn.stream().route(got_cmd));
  ASSERT_TRUE(conn.stream().skiprecord());
  EXPECT_EQ(got_task, 3);
  EXPECT_EQ(got_cmd, "echo hi");

  int kept = conn.release();
  ASSERT_GE(kept, 3);
  EXPECT_EQ(conn.fd(), -1);
  EXPECT_FALSE(conn.answer(1));  // the stream has no connection now
  EXPECT_NE(fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
  for (int opt : {SO_SNDTIMEO, SO_RCVTIMEO}) {  // a task must not inherit them
    timeval tv{1, 1};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(kept, SOL_SOCKET, opt, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
  }
  ASSERT_EQ(write(kept, "x", 1), 1);
  char c = 0;
  ASSERT_EQ(read(sv[1], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(kept);
}

TEST(PassedConnection, AClientThatSendsNothingTimesOut) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  PassedConnection conn(sv[0]);
  conn.stream().decode();
  int v = 0;
  EXPECT_FALSE(conn.stream().route(v));  // gives up after the receive time-out
  close(sv[1]);
}

TEST(PassedConnection, AClientThatTricklesItsRequestIsCutOffAtTheRequestsDeadline) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::atomic<bool> stop{false};
  // A record header announcing 64 bytes, then one byte every 200 ms: each
  // read is well inside any time-out of one read, the whole never arrives in
  // time.
  std::thread trickle([&] {
    const unsigned char mark[4] = {0x80, 0, 0, 64};
    if (send(sv[1], mark, sizeof mark, MSG_NOSIGNAL) != 4) return;
    for (int i = 0; i < 100 && !stop; i++) {
      usleep(200000);
      if (send(sv[1], "x", 1, MSG_NOSIGNAL) != 1) return;
    }
  });
  {
    PassedConnection conn(sv[0], 1000);
    conn.stream().decode();
    string text;
    EXPECT_FALSE(conn.stream().route(text));
  }
  stop = true;
  trickle.join();
  close(sv[1]);
}

}  // namespace
