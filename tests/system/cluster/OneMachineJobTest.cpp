// A whole one-machine cluster: the master starts the scheduling daemon, the
// execution daemon, the resource manager and the central manager stand-in
// in a temporary directory with ports, spool, logs and a MUNGE daemon of
// their own; a job submitted by a non-root user runs to its end. As root,
// with the job's owner made per test process.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "api/common/CvCancelParms.h"
#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "tests/system/cluster/ClusterFixture.h"
#include "tests/system/common/ScheddClient.h"

namespace {

TEST_F(OneMachineCluster, ASubmittedJobRunsToItsEnd) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = hello\n#CORVA output = hello.out\n#CORVA error = hello.err\n"
                   "#CORVA notification = complete\n#CORVA step\necho \"hello from $(id -un)\"\n",
                   printed),
            0)
      << printed;
  std::string job = printed.substr(0, printed.find('\n'));
  std::string sid = job + ".0";
  ASSERT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 60000)) << "no mail to the owner";
  EXPECT_TRUE(file_has(dir.file("home/hello.out"), std::string("hello from ") + owner_name()));
  // The central manager hears of the start and of the end, in that order;
  // both notices travel on their own, after the mail as well as before it.
  std::string cm;
  EXPECT_TRUE(eventually([&] {
    cm = read_file(log("NEGOTIATOR"));
    return cm.find("Notice 10 for step " + sid) != std::string::npos;
  })) << cm;
  size_t started = cm.find("Notice 9 for step " + sid);
  size_t ended = cm.find("Notice 10 for step " + sid);
  EXPECT_NE(started, std::string::npos) << cm;
  if (started != std::string::npos && ended != std::string::npos) {
    EXPECT_LT(started, ended);
  }
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.jcf")); })) << "the job's file stays";
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.ickpt.0")); }));
  // The node keeps the step's final files until the scheduling daemon,
  // done with the step, orders them removed.
  std::string startd_log;
  EXPECT_TRUE(eventually([&] {
    startd_log = read_file(log("STARTD"));
    return startd_log.find("H_RM_STARTD_FILES: Received RmStartdFiles order for step " + sid) != std::string::npos;
  })) << "no remove-files order";
  EXPECT_EQ(startd_log.find("Unable to rename"), std::string::npos) << "the final files did not reach terminated/";
  for (const std::string& gone : {"execute/terminated/job_status." + sid, "execute/terminated/job_usage." + sid,
                                   "execute/" + sid})
    EXPECT_TRUE(eventually([&] { return !exists(dir.file(gone)); })) << gone << " stays";
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; })) << "no history record";
  EXPECT_TRUE(file_has(log("STARTD"), "exited with status 0")) << "the starter's exit";
}

TEST_F(OneMachineCluster, AProgramThatExitsOneEndsWithItsExitCode) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = failing\n#CORVA output = fail.out\n#CORVA error = fail.err\n"
                   "#CORVA notification = complete\n#CORVA step\nexit 1\n",
                   printed),
            0)
      << printed;
  std::string mail;
  EXPECT_TRUE(eventually(
      [&] {
        mail = files_text(dir.file("mail"));
        return mail.find("The program, " + dir.file("home/job.cmd") +
                         ", exited normally and returned an exit code of 1.") != std::string::npos;
      },
      60000))
      << "no mail to the owner with the exit code: " << mail;
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; })) << "no history record";
  for (const char* line : {"CORVA_JOB_STEP_EXIT_CODE=256", "CORVA_PROLOG_EXIT_CODE=0"})
    EXPECT_TRUE(file_has(dir.file("log/epilog.env"), line)) << read_file(dir.file("log/epilog.env"));
}

TEST_F(OneMachineCluster, ARunningJobThatIsRemovedIsKilledAndEndsRemoved) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = long\n#CORVA output = long.out\n#CORVA error = long.err\n"
                   "#CORVA step\necho running > running\nsleep 600\n",
                   printed),
            0)
      << printed;
  std::string sid = printed.substr(0, printed.find('\n')) + ".0";
  ASSERT_TRUE(eventually([&] { return exists(dir.file("home/running")); }, 60000)) << "the job did not start";
  ASSERT_GT(live_processes_of(owner_uid), 0);

  // The cancel goes to the central manager; root is an administrator here.
  std::string host = local_host_name().c_str();
  ScheddClient cm(ports["CENTRAL_MANAGER_STREAM_PORT"], host.c_str());
  ASSERT_TRUE(cm.ok());
  auto* cancel = new CvCancelParms(CMD_FROM_USER);
  cancel->Name = string("root");
  cancel->Userlist.insert(string(owner_name()));
  cancel->Hostlist.insert(string(host.c_str()));
  Element* e = cancel;
  ASSERT_TRUE(cm.command(RemoveCmd) && cm.stream().route(e) && cm.stream().endofrecord(1));
  release_element(cancel);
  int orders = -1;
  ASSERT_TRUE(cm.readInt(orders));
  EXPECT_EQ(orders, 1);

  EXPECT_TRUE(eventually([&] { return read_file(log("NEGOTIATOR")).find("Notice 8 for step " + sid) != std::string::npos; },
                         60000))
      << "the central manager did not hear the removal";
  EXPECT_TRUE(eventually([&] { return live_processes_of(owner_uid) == 0; }, 30000)) << "the job's processes live on";
  EXPECT_TRUE(file_has(log("STARTER"), "Received remove order, step will be terminated."));
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.jcf")); })) << "the job's file stays";
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; })) << "no history record";
}

}  // namespace
