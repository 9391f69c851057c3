// A whole one-machine cluster: the master starts the scheduling daemon, the
// execution daemon, the resource manager and the central manager stand-in
// in a temporary directory with ports, spool, logs and a MUNGE daemon of
// their own; a job submitted by a non-root user runs to its end. As root,
// with the job's owner made per test process.
#include <gtest/gtest.h>
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/common/CvCancelParms.h"
#include "fwork/AllCommands.h"
#include "fwork/CvSocket.h"
#include "fwork/LocalHost.h"
#include "lib/fwork/tests/MungeFixture.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/RunAsUser.h"
#include "tests/system/common/ScheddClient.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

namespace {

const char* owner_name() {
  static const std::string n = "cvrcj" + std::to_string(getpid());
  return n.c_str();
}

// Every file of a directory whose name begins with prefix, concatenated.
std::string files_text(const std::string& dir, const std::string& prefix = "") {
  std::string all;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::string(e->d_name).rfind(prefix, 0) == 0) all += read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return all;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class OneMachineCluster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (geteuid() != 0) return;
    owner_ok = make_test_account(owner_name());
  }
  static void TearDownTestSuite() {
    if (geteuid() != 0) return;
    remove_test_account(owner_name());
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a cluster switches users: needs root";
    ASSERT_TRUE(owner_ok);
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    const passwd* pw = getpwnam(owner_name());
    ASSERT_NE(pw, nullptr);
    owner_uid = pw->pw_uid;
    owner_gid = pw->pw_gid;
    chmod(dir.path().c_str(), 0755);
    for (const char* d : {"spool", "execute", "log", "comm", "mail", "home"}) mkdir(dir.file(d).c_str(), 0755);
    chmod(dir.file("comm").c_str(), 01777);
    chmod(dir.file("execute").c_str(), 01777);
    ASSERT_EQ(chown(dir.file("home").c_str(), owner_uid, owner_gid), 0);
    for (const char* p : {"MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT",
                          "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT", "CENTRAL_MANAGER_STREAM_PORT",
                          "RESOURCE_MANAGER_STREAM_PORT", "REGION_MGR_STREAM_PORT"})
      ports[p] = free_port();
    write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    std::string host = local_host_name().c_str();
    std::ostringstream c;
    c << "CORVA_ADMIN = root\nRELEASEDIR = " << dir.path() << "\nMASTER = " << CVR_MASTER_BIN
      << "\nNEGOTIATOR = " << CVR_NEGOTIATOR_BIN << "\nSCHEDD = " << CVR_SCHEDD_BIN << "\nSTARTD = " << CVR_STARTD_BIN
      << "\nSTARTER = " << CVR_STARTER_BIN << "\nRESOURCE_MGR = " << CVR_RESOURCE_MGR_BIN << "\n";
    for (const char* d : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER", "RESOURCE_MGR"})
      c << d << "_LOG = " << log(d) << "\n";
    c << "NEGOTIATOR_DEBUG = D_TRANSACTION\nSTARTD_DEBUG = D_FULLDEBUG D_HIERARCHICAL\nSTARTER_DEBUG = D_TRANSACTION\n"
      << "SPOOL = " << dir.file("spool") << "\nEXECUTE = " << dir.file("execute") << "\nCOMM = " << dir.file("comm")
      << "\nMAIL =\nMAIL_SPOOL = " << dir.file("mail") << "\nHISTORY = " << dir.file("spool") << "/history\nACCT = A_ON\n"
      << "CENTRAL_MANAGER_LIST = " << host << "\nRESOURCE_MANAGER_LIST = " << host << "\nPOLLING_FREQUENCY = 1\n";
    for (auto& [k, v] : ports) c << k << " = " << v << "\n";
    // The administrator prolog ends well; the epilog records the exit
    // codes it is told.
    write_file(dir.file("epilog.sh"), "#!/bin/sh\nenv | grep _EXIT_CODE >> " + dir.file("log/epilog.env") + "\n");
    chmod(dir.file("epilog.sh").c_str(), 0755);
    write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
    chmod(dir.file("prolog.sh").c_str(), 0755);
    c << "JOB_PROLOG = " << dir.file("prolog.sh") << "\nJOB_EPILOG = " << dir.file("epilog.sh") << "\n";
    c << "[class No_Class]\n[machine default]\nschedd_runs_here = 1\nstartd_runs_here = 1\n[machine " << host
      << "]\n";
    write_file(dir.file("cluster.cfg"), c.str());
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    master = fork();
    if (master == 0) {
      FILE* out = freopen(dir.file("log/master.out").c_str(), "w", stdout);
      FILE* err = freopen(dir.file("log/master.err").c_str(), "w", stderr);
      (void)out;
      (void)err;
      execl(CVR_MASTER_BIN, "Corva_master", "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return listening(ports["SCHEDD_STREAM_PORT"]) && listening(ports["STARTD_STREAM_PORT"]); },
                           20000))
        << files_text(dir.file("log"));
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "logs:\n" << files_text(dir.file("log"));
    if (master > 0) {
      kill(master, SIGTERM);
      if (!wait_child(master, nullptr, 15000)) {
        kill(master, SIGKILL);
        wait_child(master, nullptr, 5000);
      }
    }
    // Daemons and starters of a master that did not stop them.
    std::string cmd = "pkill -KILL -f '" + dir.path() + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
      // Nothing left.
    }
  }
  static bool listening(int port) {
    CvSocket s(AF_INET, SOCK_STREAM);
    return s.connect("127.0.0.1", port, 500) == 0;
  }
  std::string log(const char* daemon) const {
    std::string name = daemon;
    for (char& ch : name) ch = static_cast<char>(tolower(ch));
    return dir.file("log/" + name + ".log");
  }
  // Submits the job command file text as the owner: cvsubmit's exit code.
  int submit(const std::string& text, std::string& printed) {
    write_file(dir.file("home/job.cmd"), text);
    if (chown(dir.file("home/job.cmd").c_str(), owner_uid, owner_gid) != 0) return -1;
    return run_as_user(owner_uid, owner_gid, dir.file("home"), CVR_CVSUBMIT_BIN, {"job.cmd"},
                       {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
                       printed);
  }

  static bool owner_ok;
  MungeDaemon munge;
  TempDir dir{"onemachine"};
  std::map<std::string, int> ports;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
  pid_t master = -1;
};
bool OneMachineCluster::owner_ok = false;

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
  EXPECT_NE(read_file(dir.file("home/hello.out")).find(std::string("hello from ") + owner_name()), std::string::npos);
  std::string cm = read_file(log("NEGOTIATOR"));
  size_t started = cm.find("Notice 9 for step " + sid);
  size_t ended = cm.find("Notice 10 for step " + sid);
  EXPECT_NE(started, std::string::npos) << cm;
  EXPECT_NE(ended, std::string::npos) << cm;
  if (started != std::string::npos && ended != std::string::npos) {
    EXPECT_LT(started, ended);
  }
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.jcf")); })) << "the job's file stays";
  EXPECT_FALSE(exists(dir.file("spool/job000001.ickpt.0")));
  // The node keeps the step's final files until the scheduling daemon,
  // done with the step, orders them removed.
  std::string startd_log;
  EXPECT_TRUE(eventually([&] {
    startd_log = read_file(log("STARTD"));
    return startd_log.find("H_RM_STARTD_FILES: Received RmStartdFiles order for step " + sid) != std::string::npos;
  })) << "no remove-files order";
  EXPECT_EQ(startd_log.find("Unable to rename"), std::string::npos) << "the final files did not reach terminated/";
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("execute/terminated/job_status." + sid)); }));
  EXPECT_FALSE(exists(dir.file("execute/terminated/job_usage." + sid)));
  EXPECT_FALSE(exists(dir.file("execute/" + sid)));
  EXPECT_NE(read_file(dir.file("spool/history")).size(), 0u) << "no history record";
  EXPECT_NE(read_file(log("STARTD")).find("exited with status 0"), std::string::npos) << "the starter's exit";
}

TEST_F(OneMachineCluster, AProgramThatExitsOneEndsWithItsExitCode) {
  std::string printed;
  ASSERT_EQ(submit("#!/bin/sh\n#CORVA job_name = failing\n#CORVA output = fail.out\n#CORVA error = fail.err\n"
                   "#CORVA notification = complete\n#CORVA step\nexit 1\n",
                   printed),
            0)
      << printed;
  ASSERT_TRUE(eventually([&] { return !files_text(dir.file("mail")).empty(); }, 60000)) << "no mail to the owner";
  std::string mail = files_text(dir.file("mail"));
  EXPECT_NE(mail.find("The program, " + dir.file("home/job.cmd") + ", exited normally and returned an exit code of 1."),
            std::string::npos)
      << mail;
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; })) << "no history record";
  std::string epilog = read_file(dir.file("log/epilog.env"));
  EXPECT_NE(epilog.find("CORVA_JOB_STEP_EXIT_CODE=256"), std::string::npos) << epilog;
  EXPECT_NE(epilog.find("CORVA_PROLOG_EXIT_CODE=0"), std::string::npos) << epilog;
}

// The owner's processes still alive.
int processes_of(uid_t uid) {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      struct stat st;
      if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) == 0 && st.st_uid == uid) ++n;
    }
    closedir(d);
  }
  return n;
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
  ASSERT_GT(processes_of(owner_uid), 0);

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
  EXPECT_TRUE(eventually([&] { return processes_of(owner_uid) == 0; }, 30000)) << "the job's processes live on";
  EXPECT_NE(read_file(log("STARTER")).find("Received remove order, step will be terminated."), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !exists(dir.file("spool/job000001.jcf")); })) << "the job's file stays";
  EXPECT_TRUE(eventually([&] { return read_file(dir.file("spool/history")).size() > 0; })) << "no history record";
}

}  // namespace
