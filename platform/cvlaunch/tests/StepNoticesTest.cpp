// The listener of an interactive job's step notices, against a stand-in
// scheduling daemon on loopback: a cluster daemon's notices are read up to
// the step and acknowledged; any other peer is not heard.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>

#include "StepNotices.h"
#include "fwork/AllCommands.h"
#include "fwork/tests/MungeFixture.h"
#include "job/Step.h"
#include "job/tests/JobTestSupport.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/ProtocolVersion.h"
#include "util/String.h"

namespace {

// Sends one notice of step (its state as given) as the daemon's queue does;
// the listener's acknowledgement, or -1 when none came.
int send_notice(int port, const char* job_id, Step* step) {
  auto* sock = new CvSocket(AF_INET, SOCK_STREAM);
  if (sock->connect("127.0.0.1", port, 10000) < 0) {
    delete sock;
    return -1;
  }
  sock->setTimeouts(30000, 30000);
  CvStream s(sock);
  s.encode();
  if (!writePreamble(s, CV_PROTOCOL_VERSION, "127.0.0.1")) return -1;
  s.decode();
  int version = -1;
  if (!s.route(version) || !s.skiprecord()) return -1;
  s.encode();
  int cmd = APIEventCmd;
  string job(job_id), sid = step->id();
  Element* e = step;
  if (!s.route(cmd) || !s.route(job) || !s.route(sid) || !s.route(e) || !s.endofrecord(1)) return -1;
  s.decode();
  int ack = -1;
  if (!s.route(ack) || !s.skiprecord()) return -1;
  return ack;
}

class StepNoticesTest : public MungeFixture {};

TEST_F(StepNoticesTest, ADaemonsNoticeNamesTheStepsStateAndNodes) {
  StepNoticeListener listener;
  std::string why;
  ASSERT_TRUE(listener.open(why)) << why;
  Step* step = jobtest::make_step("h1.3.1", 1, 1, 2);
  int ack = -1;
  std::thread daemon([&] { ack = send_notice(listener.port(), "h1.3", step); });
  StepNotice n;
  bool got = listener.next(n, 30000, why);
  daemon.join();
  release_element(step);
  ASSERT_TRUE(got) << why;
  EXPECT_EQ(ack, 1);
  EXPECT_EQ(n.job_id, "h1.3");
  EXPECT_EQ(n.step_id, "h1.3.1");
  EXPECT_EQ(n.state, static_cast<int>(Step::STATE_RUNNING));
  ASSERT_EQ(n.nodes.size(), 2u);
  EXPECT_EQ(n.nodes[0].host, "m0");
  EXPECT_EQ(n.nodes[0].task_ids, (std::vector<int>{10000, 10010}));
  EXPECT_EQ(n.nodes[1].host, "m1");
  EXPECT_EQ(n.nodes[1].task_ids, (std::vector<int>{10001, 10011}));
}

TEST(StepNoticesNoCredentialTest, APeerThatIsNoClusterDaemonIsNotHeard) {
  // No MUNGE daemon at this socket: the preamble carries no credential.
  setenv("CORVA_MUNGE_SOCKET", "/nonexistent/munge.socket", 1);
  auto listener = std::make_unique<StepNoticeListener>();
  std::string why;
  ASSERT_TRUE(listener->open(why)) << why;
  Step* step = jobtest::make_step("h1.3.1", 1, 1, 1);
  int ack = 0;
  std::thread peer([&, port = listener->port()] { ack = send_notice(port, "h1.3", step); });
  StepNotice n;
  EXPECT_FALSE(listener->next(n, 2000, why));
  EXPECT_EQ(why, "no step notice came in time");
  // Closed, the listener ends a peer that is still waiting.
  listener.reset();
  peer.join();
  release_element(step);
  EXPECT_EQ(ack, -1);
  unsetenv("CORVA_MUNGE_SOCKET");
}

}  // namespace
