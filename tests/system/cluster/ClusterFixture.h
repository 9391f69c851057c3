// The one-machine cluster of the system tests: the master starts the
// scheduling daemon, the execution daemon, the resource manager and the
// central manager stand-in in a temporary directory with ports, spool, logs
// and a MUNGE daemon of their own; jobs are submitted by a non-root user
// made per test process. As root (the tests skip otherwise).
//
// Each test gets a new cluster (SetUp starts the master and waits until the
// scheduling and execution daemons listen; TearDown stops it and prints the
// logs of a failed test). Every wait is bounded. A test whose cluster keeps
// its configuration in a System V segment runs it in an IPC namespace of
// its own (privateIpc), so no segment of the machine is seen or touched.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "history/JobHistoryFile.h"
#include "job/Job.h"
#include "net/CvSocket.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "fwork/tests/MungeFixture.h"
#include "sdo/CvStream.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "tests/system/common/RunAsUser.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

// The live process below root that runs program (by its executable), 0
// when there is none: a daemon the master started, or the master's restart
// of it.
inline pid_t daemon_below(pid_t root, const std::string& program) {
  for (pid_t p : descendants(root)) {
    char exe[PATH_MAX] = {0};
    ssize_t n = readlink(("/proc/" + std::to_string(p) + "/exe").c_str(), exe, sizeof exe - 1);
    if (n > 0 && std::string(exe, static_cast<size_t>(n)) == program) {
      process_tree::ProcStat st = process_tree::proc_stat(p);
      if (st.ok && st.state != 'Z' && st.state != 'X') return p;
    }
  }
  return 0;
}

// The cvrqueue program of this build: CVR_CVRQUEUE_BIN when the build names
// it, else the program beside the scheduling daemon's build folder.
inline std::string cvrqueue_program() {
#ifdef CVR_CVRQUEUE_BIN
  return CVR_CVRQUEUE_BIN;
#else
  std::string schedd = CVR_SCHEDD_BIN;
  std::string build = schedd.substr(0, schedd.rfind("/schedd/"));
  return build + "/commands/cvrqueue/cvrqueue";
#endif
}

inline const char* owner_name() {
  static const std::string n = "cvrcj" + std::to_string(getpid());
  return n.c_str();
}

// Every file of a directory whose name begins with prefix, concatenated.
inline std::string files_text(const std::string& dir, const std::string& prefix = "") {
  std::string all;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && std::string(e->d_name).rfind(prefix, 0) == 0)
        all += read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return all;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The processes of uid still alive. A killed one whose parent has gone
// comes to the test process (a subreaper) and stays a zombie there: it is
// not alive.
inline int live_processes_of(uid_t uid) {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      struct stat st;
      if (stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != uid) continue;
      process_tree::ProcStat ps = process_tree::proc_stat(atoi(e->d_name));
      if (ps.ok && ps.state != 'Z' && ps.state != 'X') ++n;
    }
    closedir(d);
  }
  return n;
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

  // Keywords a test adds to the cluster configuration (before the stanzas).
  virtual std::string extraConfig() const { return ""; }
  // Keywords a test adds to the master configuration file.
  virtual std::string masterConfig() const { return ""; }
  // True: the test's thread enters an IPC namespace of its own for the
  // test, so the master, its daemons and every command the test starts
  // share its System V segments and semaphores, and no other; TearDown
  // returns the thread to the machine's namespace (the private one goes with
  // its last process). Skips where no namespace can be made.
  virtual bool privateIpc() const { return false; }
  // Runs once the cluster's files are written and CORVA_CONFIG names the
  // master file, just before the master starts (again on each start on new
  // ports): for a test whose cluster must find something prepared.
  virtual void beforeTheMaster() {}
  // The daemons' debug categories; "" leaves every daemon its default log.
  virtual std::string debugConfig() const {
    return "NEGOTIATOR_DEBUG = D_TRANSACTION\nSTARTD_DEBUG = D_FULLDEBUG D_HIERARCHICAL\nSTARTER_DEBUG = "
           "D_TRANSACTION\n";
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a cluster switches users: needs root";
    ASSERT_TRUE(owner_ok);
    if (privateIpc()) {
      // Namespaces are a thread's: the other threads of the test program
      // stay in the machine's.
      machine_ipc = open("/proc/thread-self/ns/ipc", O_RDONLY | O_CLOEXEC);
      if (machine_ipc < 0 || unshare(CLONE_NEWIPC) != 0)
        GTEST_SKIP() << "no IPC namespace of the cluster's own: " << strerror(errno);
    }
    // Daemons and starters that outlive their parents come to this process,
    // which ends them at the end of the test.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    Thread::initialize();
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    const passwd* pw = getpwnam(owner_name());
    ASSERT_NE(pw, nullptr);
    owner_uid = pw->pw_uid;
    owner_gid = pw->pw_gid;
    chmod(dir.path().c_str(), 0755);
    for (const char* d : {"spool", "execute", "log", "comm", "mail", "home"})
      mkdir(dir.file(d).c_str(), 0755);
    chmod(dir.file("comm").c_str(), 01777);
    chmod(dir.file("execute").c_str(), 01777);
    ASSERT_EQ(chown(dir.file("home").c_str(), owner_uid, owner_gid), 0);
    // A port that a program outside the tests takes between its choice and
    // the daemon's bind ends that daemon; the cluster then starts again on
    // new ports.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      Start started = start_cluster();
      if (started == kUp) return;
      ASSERT_NE(started, kFailed) << files_text(dir.file("log"));
      stop_master();
      std::cerr << "cluster start " << attempt << ": a port was taken; again on new ports\n";
    }
    FAIL() << "the cluster did not come up on three sets of ports\n" << files_text(dir.file("log"));
  }
  void TearDown() override {
    if (HasFailure()) ADD_FAILURE() << "logs:\n" << files_text(dir.file("log"));
    stop_master();
    if (machine_ipc >= 0) {
      if (setns(machine_ipc, CLONE_NEWIPC) != 0)
        ADD_FAILURE() << "back to the machine's IPC namespace: " << strerror(errno);
      close(machine_ipc);
      machine_ipc = -1;
    }
  }
  enum Start { kUp, kPortTaken, kFailed };
  // One start of the master on new ports: kUp once the scheduling and
  // execution daemons listen; kPortTaken when a daemon said it could not
  // listen on its port.
  Start start_cluster() {
    for (const char* f : {"master.log", "negotiator.log", "schedd.log", "startd.log", "starter.log",
                          "resource_mgr.log", "master.err", "master.out"})
      unlink(dir.file(std::string("log/") + f).c_str());
    for (const char* p :
         {"MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT",
          "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT", "CENTRAL_MANAGER_STREAM_PORT",
          "RESOURCE_MANAGER_STREAM_PORT", "REGION_MGR_STREAM_PORT", "CONFIG_SERVICE_PORT"})
      ports[p] = free_port();
    write_file(dir.file("Corva.cfg"),
               "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n" + masterConfig());
    std::string host = local_host_name().c_str();
    std::ostringstream c;
    c << "CORVA_ADMIN = root\nRELEASEDIR = " << dir.path() << "\nMASTER = " << CVR_MASTER_BIN
      << "\nNEGOTIATOR = " << CVR_NEGOTIATOR_BIN << "\nSCHEDD = " << CVR_SCHEDD_BIN
      << "\nSTARTD = " << CVR_STARTD_BIN << "\nSTARTER = " << CVR_STARTER_BIN
      << "\nRESOURCE_MGR = " << CVR_RESOURCE_MGR_BIN << "\n";
    for (const char* d : {"MASTER", "NEGOTIATOR", "SCHEDD", "STARTD", "STARTER", "RESOURCE_MGR"})
      c << d << "_LOG = " << log(d) << "\n";
    c << extraConfig();
    c << debugConfig() << "SPOOL = " << dir.file("spool") << "\nEXECUTE = " << dir.file("execute")
      << "\nCOMM = " << dir.file("comm") << "\nMAIL =\nMAIL_SPOOL = " << dir.file("mail")
      << "\nHISTORY = " << dir.file("spool") << "/history\nACCT = A_ON\n"
      << "CENTRAL_MANAGER_LIST = " << host << "\nRESOURCE_MANAGER_LIST = " << host
      << "\nPOLLING_FREQUENCY = 1\n";
    for (auto& [k, v] : ports) c << k << " = " << v << "\n";
    // The administrator prolog ends well; the epilog records the exit
    // codes it is told.
    write_file(dir.file("epilog.sh"),
               "#!/bin/sh\nenv | grep _EXIT_CODE >> " + dir.file("log/epilog.env") + "\n");
    chmod(dir.file("epilog.sh").c_str(), 0755);
    write_file(dir.file("prolog.sh"), "#!/bin/sh\nexit 0\n");
    chmod(dir.file("prolog.sh").c_str(), 0755);
    c << "JOB_PROLOG = " << dir.file("prolog.sh") << "\nJOB_EPILOG = " << dir.file("epilog.sh") << "\n";
    c << "[class No_Class]\n[machine default]\nschedd_runs_here = 1\nstartd_runs_here = 1\n[machine " << host
      << "]\n";
    write_file(dir.file("cluster.cfg"), c.str());
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    beforeTheMaster();
    master = fork();
    if (master == 0) {
      FILE* out = freopen(dir.file("log/master.out").c_str(), "w", stdout);
      FILE* err = freopen(dir.file("log/master.err").c_str(), "w", stderr);
      (void)out;
      (void)err;
      execl(CVR_MASTER_BIN, "Corva_master", "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    bool up = eventually(
        [&] {
          return port_taken() || ended(master) ||
                 (listens(master, ports["SCHEDD_STREAM_PORT"]) && listens(master, ports["STARTD_STREAM_PORT"]));
        },
        60000);
    if (port_taken()) return kPortTaken;
    return up && !ended(master) ? kUp : kFailed;
  }
  // Whether a daemon of the cluster said that one of its ports was taken.
  bool port_taken() { return taken_port(files_text(dir.file("log"))) != 0; }
  // The master stops its daemons; what is left of the cluster (a master
  // that did not stop, daemons or starters that outlived it, the owner's
  // job processes) is killed by its process ids.
  void stop_master() {
    if (master > 0) {
      kill(master, SIGTERM);
      if (!wait_child(master, nullptr, 15000)) kill_tree(master);
      master = -1;
    }
    for (pid_t p : descendants(getpid()))
      if (read_file("/proc/" + std::to_string(p) + "/cmdline").find(dir.path()) != std::string::npos) kill_tree(p);
    kill_user_processes(owner_uid);
  }
  // Runs cvrqueue with the words as the job's owner against the cluster's
  // configuration (or the master configuration file given): its exit
  // status, and what it printed in printed.
  int cvrqueue(const std::vector<std::string>& words, std::string& printed, const std::string& config = "") {
    return run_as_user(owner_uid, owner_gid, dir.file("home"), cvrqueue_program().c_str(), words,
                       {{"CORVA_CONFIG", config.empty() ? dir.file("Corva.cfg") : config},
                        {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
                       printed);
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
    return run_as_user(
        owner_uid, owner_gid, dir.file("home"), CVR_CVSUBMIT_BIN, {"job.cmd"},
        {{"CORVA_CONFIG", dir.file("Corva.cfg")}, {"CORVA_MUNGE_SOCKET", getenv("CORVA_MUNGE_SOCKET")}},
        printed);
  }

  // Hands each record of the cluster's job history file to each, in file
  // order, and answers how many were read (-1 without the file). A record's
  // machine lists are read into the machines the reading process knows (as
  // a reader with the cluster's configuration knows them), so the cluster's
  // machine is made known first; a record naming an unknown one ends the
  // reading. The jobs are released after each returns.
  int history_records(const std::function<void(Job&)>& each) {
    Machine* self = Machine::get_machine(local_host_name().c_str());
    if (self) self->rel_ref("history_records");  // the registry keeps it
    FileDesc* fd = FileDesc::open(dir.file("spool/history").c_str(), O_RDONLY);
    if (!fd) return -1;
    CvStream s(fd);
    int n = 0;
    while (Job* j = JobHistoryFile::readRecord(s)) {
      ++n;
      each(*j);
      release_element(j);
    }
    return n;
  }

  inline static bool owner_ok = false;
  MungeDaemon munge;
  TempDir dir{"onemachine"};
  std::map<std::string, int> ports;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
  pid_t master = -1;
  int machine_ipc = -1;  // the machine's IPC namespace while privateIpc
};
