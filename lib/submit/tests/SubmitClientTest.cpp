// The completion request of a submitting program against a stand-in
// scheduling daemon on a loopback port.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "submit/SubmitClient.h"
#include "util/String.h"

namespace {

struct DaemonSaw {
  int command = -1;
  std::string job_id;
  int submitted = -1;
};

// Serves one connection; answers `answer`, or closes unanswered.
class FakeSchedd {
 public:
  FakeSchedd(bool answers, int answer) : answers_(answers), answer_(answer) {
    ok_ = listener_.listen(0, 4, "127.0.0.1") == 0 && (port_ = listener_.localPort()) > 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeSchedd() {
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  const DaemonSaw& saw() {
    if (thread_.joinable()) thread_.join();
    return saw_;
  }

 private:
  void serve() {
    pollfd p{listener_.fd(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return;
    CvSocket* conn = listener_.accept();
    if (!conn) return;
    conn->setTimeouts(30000, 30000);
    CvStream s(conn);
    s.decode();
    PeerIdentity id;
    if (!readPreamble(s, *conn, id)) return;
    s.encode();
    int version = CV_PROTOCOL_VERSION;
    if (!s.route(version) || !s.endofrecord(1)) return;
    s.decode();
    string job;
    if (!s.route(saw_.command) || !s.route(job) || !s.route(saw_.submitted) || !s.skiprecord()) return;
    saw_.job_id = job.c_str();
    if (!answers_) return;
    s.encode();
    int a = answer_;
    if (s.route(a)) s.endofrecord(1);
  }

  bool answers_;
  int answer_;
  bool ok_ = false;
  int port_ = -1;
  DaemonSaw saw_;
  CvSocket listener_{AF_INET, SOCK_STREAM};
  std::thread thread_;
};

TEST(SubmitClientTest, TheCompletionCarriesTheJobAndItsQueueDateAndReadsTheAnswer) {
  struct Case {
    const char* name;
    bool answers;
    int answer;
    bool ok;
  };
  const Case cases[] = {
      {"started", true, 0, true},
      {"refused", true, -1, true},
      {"closed unanswered", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSchedd daemon(c.answers, c.answer);
    ASSERT_TRUE(daemon.ok());
    SubmitClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", daemon.port(), 30000)) << client.error();
    int answer = 99;
    EXPECT_EQ(client.completeJob("h1.7", 1700000123, answer), c.ok) << client.error();
    EXPECT_EQ(answer, c.ok ? c.answer : -1);
    if (!c.ok) {
      EXPECT_NE(client.error().find("h1.7"), std::string::npos) << client.error();
    }
    client.close();
    const DaemonSaw& saw = daemon.saw();
    EXPECT_EQ(saw.command, CompleteJobCmd);
    EXPECT_EQ(saw.job_id, "h1.7");
    EXPECT_EQ(saw.submitted, 1700000123);
  }
}

}  // namespace
