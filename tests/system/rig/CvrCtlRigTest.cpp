// cvrctl across the hosts of a rig: a drain sent to another host's master
// by an administrator and refused to another user, and a start of every
// host through the remote shell (the test's cvrsh, which runs the command
// in the named rig host and logs what it was asked). As root, where the
// machine can make namespaces (the tests skip otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/rig/RigFixture.h"
#include "tests/system/common/RunAsUser.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

std::string bin_dir() {
  std::string path = CVR_CVRCTL_BIN;
  return path.substr(0, path.rfind('/'));
}

// host1 manages and runs jobs, host2 runs jobs; the execution daemons
// trace the orders they get.
class CtlTwoHosts : public RigFixture {
 protected:
  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 2;
    o.config = {"STARTD_DEBUG = D_COMMAND_TRACE"};
    return o;
  }
};

TEST_F(CtlTwoHosts, AnAdministratorDrainsAnotherHostAndNobodyElseMay) {
  std::string printed;
  ASSERT_EQ(rig.exec("host1", {CVR_CVRCTL_BIN, "-h", "host2", "drain"}, printed), 0) << printed;
  EXPECT_NE(printed.find("cvrctl: Sent drain command to host host2\n"), std::string::npos) << printed;
  EXPECT_TRUE(file_has(rig.host_file("host2", "log/master.log"), "Got DRAIN command from \"root\"", 60000));
  EXPECT_TRUE(file_has(rig.host_file("host2", "log/startd.log"), "@@@ DrainStartd", 60000))
      << "host2's execution daemon is drained";

  EXPECT_EQ(rig.exec("host1", {CVR_CVRCTL_BIN, "-h", "host2", "drain"}, printed, true), 1) << printed;
  EXPECT_NE(
      printed.find("cvrctl: 2512-025 Only the Corvane administrator is permitted to issue this command.\n"),
      std::string::npos)
      << printed;
}

struct Order {
  std::vector<std::string> words;
  const char* logged;  // in host2's master log
};

// Each order reaches host2's master, which logs it; after a recycle the
// master comes back by itself; a stop ends it, and then nothing answers.
TEST_F(CtlTwoHosts, TheControlOrdersReachAnotherHostsMasterUpToItsStop) {
  const std::vector<Order> orders = {
      {{"resume", "jobmgr"}, "Got RESUMESCHEDD command from \"root\""},
      {{"capture", "step_end"}, "Got CAPTURE command from \"root\""},
      {{"dumplogs", "locks"}, "Got DUMPLOCKS command from \"root\""},
      {{"recycle"}, "Got RECYCLE command from \"root\""},
      {{"stop"}, "Got SHUTDOWN command from \"root\""},
  };
  const std::string master_log = rig.host_file("host2", "log/master.log");
  auto cvrctl = [&](const std::vector<std::string>& words, std::string& printed) {
    std::vector<std::string> argv{CVR_CVRCTL_BIN, "-h", "host2"};
    argv.insert(argv.end(), words.begin(), words.end());
    return rig.exec("host1", argv, printed);
  };
  for (const Order& o : orders) {
    SCOPED_TRACE(o.words[0]);
    std::string printed;
    if (o.words[0] == "stop") {
      // The recycled master serves again once it has started anew.
      EXPECT_TRUE(eventually([&] { return cvrctl({"dumplogs"}, printed) == 0; }, 120000)) << printed;
    }
    ASSERT_EQ(cvrctl(o.words, printed), 0) << printed;
    EXPECT_NE(printed.find("cvrctl: Sent " + o.words[0] + " command to host host2\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(file_has(master_log, o.logged, 60000));
  }
  EXPECT_TRUE(eventually([&] { return rig.pid_of("host2", "master") < 0; }, 120000)) << "the stop ends it";
  std::string printed;
  EXPECT_EQ(cvrctl({"drain"}, printed), 1);
  EXPECT_NE(printed.find("cvrctl: 2512-183 Error occurred sending drain command to host2\n"),
            std::string::npos)
      << printed;
}

// The hosts are made without masters; cvrctl runs on this machine with the
// rig's configuration, so that every host is another one.
class CtlUnstartedHosts : public RigFixture {
 protected:
  Rig::Options rigOptions() const override {
    Rig::Options o;
    o.hosts = 2;
    o.start_masters = false;
    o.config = {"BIN = " + bin_dir(), std::string("CV_RSH_COMMAND = ") + CVR_CVRSH_BIN};
    return o;
  }
  int cvrctl(const std::vector<std::string>& args, std::string& printed, const std::string& failing) {
    std::vector<std::pair<std::string, std::string>> env{{"CORVA_CONFIG", rig.dir() + "/etc/a/Corva.cfg"},
                                                         {"CORVA_RIG", rig.dir()},
                                                         {"CVRSH_LOG", log.file("rsh.log")},
                                                         {"CVRSH_FAIL_HOSTS", failing}};
    return run_as_user(0, 0, "/", CVR_CVRCTL_BIN, args, env, printed, 240000);
  }
  TempDir log{"cvrctlrig"};
};

TEST_F(CtlUnstartedHosts, AGlobalStartRunsCvrctlOnEveryHostThroughTheRemoteShell) {
  const std::string remote = bin_dir() + "/cvrctl start";
  std::string printed;
  // The remote shell refuses both hosts: nothing starts, and the run fails.
  EXPECT_EQ(cvrctl({"-g", "start"}, printed, "host1,host2"), 1) << printed;
  EXPECT_NE(printed.find("cvrctl: Not starting Corvane on host1.\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("cvrctl: Not starting Corvane on host2.\n"), std::string::npos) << printed;
  EXPECT_EQ(read_file(log.file("rsh.log")), "host1 -n " + remote + "\nhost2 -n " + remote + "\n");
  for (const char* h : {"host1", "host2"}) EXPECT_EQ(rig.pid_of(h, "master"), -1) << h;

  write_file(log.file("rsh.log"), "");
  ASSERT_EQ(cvrctl({"-g", "start"}, printed, ""), 0) << printed;
  // The target options stay here: each host starts itself.
  EXPECT_EQ(read_file(log.file("rsh.log")), "host1 -n " + remote + "\nhost2 -n " + remote + "\n");
  for (const char* h : {"host1", "host2"}) {
    EXPECT_NE(printed.find(std::string("cvrctl: Attempting to start Corvane on host ") + h + "\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(eventually([&] { return rig.pid_of(h, "master") > 0; }, 60000)) << h << " runs its master";
  }
}

}  // namespace
