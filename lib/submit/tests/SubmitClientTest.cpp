// The completion request of a submitting program against a stand-in
// scheduling daemon on a loopback port.
#include <gtest/gtest.h>

#include <string>

#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "submit/SubmitClient.h"
#include "util/String.h"

namespace {

// What the daemon received. The -1 values differ from everything the client sends, so a field that
// never arrived shows up.
struct DaemonSaw {
  int command = -1;
  std::string job_id;
  int submitted = -1;
};

// Serves one connection; answers `answer`, or closes unanswered.
class FakeSchedd {
 public:
  FakeSchedd(bool answers, int answer) : answers_(answers), answer_(answer) {}
  bool ok() const { return server_.ok(); }
  int port() const { return server_.port(); }
  // Joins the server first, so the record is complete before the test reads it.
  const DaemonSaw& saw() {
    server_.join();
    return saw_;
  }

 private:
  void serve(CvSocket* conn) {
    CvStream s(conn);
    if (!answerPreamble(s, *conn)) return;
    string job;
    // Reads the fields in the order the client sends them: command, job id, queue date.
    if (!s.route(saw_.command) || !s.route(job) || !s.route(saw_.submitted) || !s.skiprecord()) return;
    saw_.job_id = job.c_str();
    if (!answers_) return;
    s.encode();
    int a = answer_;
    if (s.route(a)) s.endofrecord(1);
  }

  bool answers_;
  int answer_;
  DaemonSaw saw_;
  // Declared last, so the members serve() uses exist before a connection can reach it.
  OneConnectionServer server_{[this](CvSocket* conn) { serve(conn); }};
};

TEST(SubmitClientTest, TheCompletionCarriesTheJobAndItsQueueDateAndReadsTheAnswer) {
  struct Case {
    const char* name;
    bool answers;
    int answer;
    bool ok;
  };
  // The return value tells whether an answer arrived, not what it said: a refusal of -1 still
  // counts as a completed request.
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
    // Starting from 99 shows that completeJob sets the answer itself, to -1 when the connection
    // closes unanswered.
    EXPECT_EQ(answer, c.ok ? c.answer : -1);
    if (!c.ok) {
      EXPECT_NE(client.error().find("h1.7"), std::string::npos) << client.error();
    }
    // Closed before saw(), which waits for the daemon's side to end.
    client.close();
    const DaemonSaw& saw = daemon.saw();
    EXPECT_EQ(saw.command, CompleteJobCmd);
    EXPECT_EQ(saw.job_id, "h1.7");
    EXPECT_EQ(saw.submitted, 1700000123);
  }
}

}  // namespace
