// A managed daemon that dies on the one-machine cluster, with
// RESTARTS_PER_HOUR left unset: the master restarts it, says which limit it
// uses, and the cluster goes on running jobs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "net/LocalHost.h"
#include "tests/system/cluster/ClusterFixture.h"

namespace {

TEST_F(OneMachineCluster, AKilledDaemonIsRestartedWhenTheLimitIsNotSet) {
  ASSERT_TRUE(file_has(
      log("MASTER"),
      "RESTARTS_PER_HOUR is not set: a managed daemon that dies is restarted up to 5 times an hour.\n"));
  const std::string host = local_host_name().c_str();
  struct Daemon {
    const char* name;
    std::string program;
    const char* port;
  } daemons[] = {
      {"Corva_startd", CVR_STARTD_BIN, "STARTD_STREAM_PORT"},
      {"Corva_schedd", CVR_SCHEDD_BIN, "SCHEDD_STREAM_PORT"},
  };
  for (const Daemon& d : daemons) {
    pid_t was = daemon_below(master, d.program);
    ASSERT_GT(was, 0) << d.name << " is not running";
    ASSERT_EQ(kill(was, SIGKILL), 0) << d.name;
    EXPECT_TRUE(file_has(
        log("MASTER"),
        std::string("\"") + d.name + "\" on \"" + host + "\" died due to signal 9, attempting to restart\n",
        60000))
        << d.name;
    EXPECT_TRUE(eventually(
        [&] {
          pid_t now = daemon_below(master, d.program);
          return now > 0 && now != was && listens(master, ports[d.port]);
        },
        60000))
        << d.name << " did not come back";
    ASSERT_FALSE(ended(master)) << "the master ended after the death of " << d.name;
  }

  // The cluster still runs a job to its end.
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = after\n#CORVA output = after.out\n#CORVA error = after.err\n"
                   "#CORVA notification = complete\n#CORVA step\necho \"still here\"\n",
                   printed),
            0)
      << printed;
  EXPECT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 120000))
      << "the job did not end";
  EXPECT_TRUE(file_has(dir.file("home/after.out"), "still here"));
  EXPECT_FALSE(ended(master));
}

}  // namespace
