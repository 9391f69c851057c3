// A job whose delegated credentials never arrived, on the one-machine
// cluster: the scheduling daemon holds it for its owner, and cvrqueue
// (through the resource manager and the central manager) lists it so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"
#include "util/testing/Eventually.h"

namespace {

using CredentialHold = OneMachineCluster;

TEST_F(CredentialHold, AJobWithoutItsDelegatedCredentialsIsListedOnUserHold) {
  write_file(dir.file("home/prog"), "#!/bin/sh\nexit 0\n");
  ScheddClient c(ports["SCHEDD_STREAM_PORT"]);
  ASSERT_TRUE(c.ok());
  std::string host;
  int number = -1;
  ASSERT_TRUE(c.jobId(host, number));
  Job* j = submit_job(host, number, owner_name(), static_cast<int>(owner_uid), {dir.file("home/prog")});
  c.exported_creds = -1;
  EXPECT_EQ(c.submit(j, {dir.file("home/prog")}, ""), 1);
  std::string id = j->id().c_str();
  j->rel_ref("submit_job");
  std::string printed;
  EXPECT_TRUE(eventually(
      [&] {
        printed.clear();
        return cvrqueue({"-l", id}, printed) == 0 && printed.find("User Hold") != std::string::npos;
      },
      30000))
      << printed;
  EXPECT_TRUE(file_has(log("SCHEDD"), "Job will be placed on User Hold.", 1000));
}

}  // namespace
