// The launcher's request to start a host's tasks against a stand-in for the
// execution daemon and the step's starter on a loopback port (FakeStarterPeer.h).
#include <gtest/gtest.h>

#include <string>

#include "api/query/ParallelTaskApi.h"
#include "api/query/testing/FakeStarterPeer.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "util/String.h"

namespace {

// The command record of 130: the command line alone.
bool read_node_command(CvStream& s, int, PeerSaw& saw) {
  string task;
  if (!s.route(task)) return false;
  saw.task = task.c_str();
  return true;
}

TEST(ParallelTaskApiTest, TheRequestFollowsTheStartersAnswers) {
  struct Case {
    const char* name;
    PeerPlay play;
    int expect;  // 1: a descriptor
    std::string output;
  };
  const Case cases[] = {
      {"step unknown, not the caller's or terminated", {false, -8, 0, ""}, -8, ""},
      {"step preempted", {false, -13, 0, ""}, -13, ""},
      {"an ack the request does not know", {false, 1, 0, ""}, CV_PARALLEL_START_BROKE_OFF, ""},
      {"no task ready", {false, 0, -2, ""}, -2, ""},
      {"started, output right behind the answer", {false, 0, 0, "hello"}, 1, "hello"},
      {"started, lines behind the answer", {false, 0, 0, "x\ny\n"}, 1, "x\ny\n"},
      {"an answer the request does not know", {false, 0, 5, "zz"}, CV_PARALLEL_START_BROKE_OFF, ""},
      {"closed before the first answer", {true, 0, 0, ""}, CV_PARALLEL_START_BROKE_OFF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRun run = run_against_peer(
        c.play,
        [](int port) {
          return cv_start_parallel_tasks_at("127.0.0.1", port, "node1.7.0", "'/bin/x' --node 0,2 -- 'a b'");
        },
        read_node_command);
    ASSERT_TRUE(run.peer_ok);
    if (run.rc > 0) {
      EXPECT_GT(run.rc, 2);
    }
    const PeerSaw& saw = run.saw;
    EXPECT_EQ(c.expect == 1 ? run.rc > 0 : run.rc == c.expect, true) << run.rc;
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(saw.request_read);
    EXPECT_EQ(saw.command, SpawnParallelTaskManagerCmd);
    EXPECT_EQ(saw.step_id, "node1.7.0");
    // Nothing follows a negative first int or an ack the request does not know.
    bool commanded = !c.play.close_before_ack && c.play.first == 0;
    EXPECT_EQ(saw.command_read, commanded);
    if (commanded) {
      EXPECT_EQ(saw.task, "'/bin/x' --node 0,2 -- 'a b'");
    }
  }
}

TEST(ParallelTaskApiTest, AHostThatRefusesTheConnectionIsACommunicationError) {
  // Bound but not listening, and kept so for the whole test.
  CvSocket probe(AF_INET, SOCK_STREAM);
  ASSERT_EQ(probe.bind("127.0.0.1", 0), 0);
  int port = probe.localPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(cv_start_parallel_tasks_at("127.0.0.1", port, "node1.7.0", "true"), CV_PARALLEL_START_BROKE_OFF);
}

TEST(ParallelTaskApiTest, MissingArgumentsAreRefusedWithoutAConnection) {
  EXPECT_EQ(cv_start_parallel_tasks_at(nullptr, 1, "s", "c"), -1);
  EXPECT_EQ(cv_start_parallel_tasks_at("127.0.0.1", 1, nullptr, "c"), -1);
  EXPECT_EQ(cv_start_parallel_tasks_at("127.0.0.1", 1, "s", nullptr), -1);
}

}  // namespace
