// The node part's report of its task pids against a stand-in for the
// starter's unix socket in a private directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TaskPidsReport.h"
#include "net/CvSocket.h"
#include "net/testing/OneConnectionServer.h"
#include "sdo/CvStream.h"
#include "util/String.h"

namespace {

struct StarterSaw {
  int command = -1;
  std::vector<int> pids;
};

// Serves one connection: the preamble, then the request; answers `ack`
// unless `answer` is false (as the starter does for a count it refuses).
class FakeStarter {
 public:
  FakeStarter(const std::string& path, bool answer, int ack)
      : answer_(answer), ack_(ack), server_(path, [this](CvSocket* conn) { serve(conn); }) {}
  bool ok() const { return server_.ok(); }
  const StarterSaw& saw() {
    server_.join();
    return saw_;
  }

 private:
  void serve(CvSocket* conn) {
    CvStream s(conn);
    if (!answerPreamble(s, *conn)) return;
    int count = 0;
    // A count outside 0 to 64 ends the connection with the command recorded but no pids.
    if (!s.route(saw_.command) || !s.route(count) || count < 0 || count > 64) return;
    for (int i = 0; i < count; ++i) {
      int pid = 0;
      if (!s.route(pid)) return;
      saw_.pids.push_back(pid);
    }
    // The pids are stored before this return, so the unanswered case can still check them.
    if (!s.skiprecord() || !answer_) return;
    s.encode();
    int ack = ack_;
    if (!s.route(ack)) return;
    s.endofrecord(1);
  }

  bool answer_;
  int ack_;
  StarterSaw saw_;
  // Declared last so that the answer settings and the record exist before the server can call
  // serve().
  OneConnectionServer server_;
};

class TaskPidsReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cvlaunch-pids-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = taskPidsPath(dir_, "node1.7.0");
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the socket's file goes first.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

TEST_F(TaskPidsReportTest, ThePidsGoInTaskOrderAndOnlyAnAckOfOneIsSuccess) {
  EXPECT_EQ(path_, dir_ + "/.node1.7.0_child_sun");
  struct Case {
    const char* name;
    bool answer;
    int ack;
    bool ok;
  };
  const Case cases[] = {
      {"acknowledged", true, 1, true},
      {"refused without an answer", false, 0, false},
      {"another answer", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A unix socket's file can outlive its socket and binding to an existing path fails, so each
    // case starts with the path clear.
    unlink(path_.c_str());
    FakeStarter starter(path_, c.answer, c.ack);
    ASSERT_TRUE(starter.ok());
    std::string why;
    // 99 comes last, so sorting the pids would show up as a mismatch.
    EXPECT_EQ(reportTaskPids(path_, {4711, 4712, 99}, why), c.ok) << why;
    if (!c.ok) {
      EXPECT_NE(why.find(path_), std::string::npos) << why;
    }
    const StarterSaw& saw = starter.saw();
    EXPECT_EQ(saw.command, 122);
    EXPECT_EQ(saw.pids, (std::vector<int>{4711, 4712, 99}));
  }
}

TEST_F(TaskPidsReportTest, NoStarterListeningIsAFailureNamingThePath) {
  std::string why;
  // No FakeStarter is made here, so nothing exists at path_ in the fresh directory.
  EXPECT_FALSE(reportTaskPids(path_, {1}, why));
  EXPECT_NE(why.find(path_), std::string::npos) << why;
}

}  // namespace
