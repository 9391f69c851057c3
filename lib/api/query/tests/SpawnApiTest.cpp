// The task request of the remote shell against a stand-in for the execution
// daemon and the step's starter on a loopback port (FakeStarterPeer.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "api/query/SpawnApi.h"
#include "api/query/testing/FakeStarterPeer.h"
#include "fwork/AllCommands.h"
#include "net/CvSocket.h"
#include "sdo/CvStream.h"
#include "util/String.h"

namespace {

TEST(SpawnApiTest, TheTaskRequestFollowsTheStartersAnswers) {
  struct Case {
    const char* name;
    PeerPlay play;
    int io_flag;
    int expect;  // 1: a descriptor
    bool pid_sent;
    std::string output;
  };
  const Case cases[] = {
      {"step unknown or not the caller's", {false, -8, 0, ""}, 0, -8, false, ""},
      {"step terminated", {false, -9, 0, ""}, 0, -9, false, ""},
      {"master node: the manager pid goes first", {false, 1, -7, ""}, 1, -7, true, ""},
      {"other node: no manager pid", {false, 0, -7, ""}, 0, -7, false, ""},
      {"started, output right behind the answer", {false, 0, 0, "hello"}, 1, 1, false, "hello"},
      {"master node started", {false, 1, 0, "x\ny\n"}, 1, 1, true, "x\ny\n"},
      {"closed before the first answer", {true, 0, 0, ""}, 0, -2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerRun run = run_against_peer(c.play, [&c](int port) {
      return cv_spawn_mpich_task_at("127.0.0.1", port, "node1.7.0", "echo 'a b' ", c.io_flag);
    });
    ASSERT_TRUE(run.peer_ok);
    if (run.rc > 0) {
      EXPECT_GT(run.rc, 2);
    }
    const PeerSaw& saw = run.saw;
    EXPECT_EQ(c.expect == 1 ? run.rc > 0 : run.rc == c.expect, true) << run.rc;
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(saw.request_read);
    EXPECT_EQ(saw.command, SpawnMpichParallelTaskCmd);
    EXPECT_EQ(saw.step_id, "node1.7.0");
    EXPECT_EQ(saw.got_pid, c.pid_sent);
    if (c.pid_sent) {
      EXPECT_EQ(saw.pid, static_cast<int>(getppid()));
    }
    bool commanded = !c.play.close_before_ack && c.play.first >= 0;
    EXPECT_EQ(saw.command_read, commanded);
    if (commanded) {
      EXPECT_EQ(saw.task, "echo 'a b' ");
      EXPECT_EQ(saw.io_flag, c.io_flag);
    }
  }
}

TEST(SpawnApiTest, AHostThatRefusesTheConnectionIsACommunicationError) {
  // Bound but not listening, and kept so for the whole test: the port
  // refuses every connection and nobody else can take it meanwhile.
  CvSocket probe(AF_INET, SOCK_STREAM);
  ASSERT_EQ(probe.bind("127.0.0.1", 0), 0);
  int port = probe.localPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", port, "node1.7.0", "true ", 0), -2);
}

TEST(SpawnApiTest, MissingArgumentsAreRefusedWithoutAConnection) {
  EXPECT_EQ(cv_spawn_mpich_task_at(nullptr, 1, "s", "c", 0), -1);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", 1, nullptr, "c", 0), -1);
  EXPECT_EQ(cv_spawn_mpich_task_at("127.0.0.1", 1, "s", nullptr, 0), -1);
}

}  // namespace
