// MasterProgram: the fixture of the master's system tests. It writes a
// temporary cluster (free ports, a mail spool, cvr_fake_daemon playing every
// managed daemon), starts Corva_master and kills it and what it left behind
// at the end; a failed test shows the master's log. The daemons are played
// by cvr_fake_daemon (built beside Corva_master), which writes
// "<comm>/<argv[0]>.fake" with its argument vector and every signal it gets.
// A test whose master must see authenticated peers calls startMunge() first:
// the master inherits the private MUNGE daemon's socket.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fwork/tests/MungeFixture.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/ProcessTree.h"
#include "util/testing/TempDir.h"
#include "util/testing/TestAccount.h"

inline std::string host_name() {
  char buf[256] = {0};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

inline std::string fake_daemon() {
  std::string master = CVR_MASTER_BIN;
  return master.substr(0, master.rfind('/')) + "/cvr_fake_daemon";
}


inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

class MasterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    comm = dir.file("comm");
    mkdir(comm.c_str(), 0777);
    chmod(comm.c_str(), 01777);
    mkdir(dir.file("mail").c_str(), 0700);
    mkdir(dir.file("bin").c_str(), 0755);
    // One program path per daemon, so that messages naming the executable
    // tell them apart.
    for (const char* d : {"negotiator", "schedd", "startd", "starter", "resmgr"})
      EXPECT_EQ(symlink(fake_daemon().c_str(), bin(d).c_str()), 0);
    std::ofstream(dir.file("Corva.cfg"))
        << "CorvaUserid = root\nCorvaConfig = " << dir.file("cluster.cfg") << "\n";
    for (const char* p :
         {"MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "SCHEDD_STREAM_PORT", "SCHEDD_STATUS_PORT",
          "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT", "CENTRAL_MANAGER_STREAM_PORT",
          "RESOURCE_MANAGER_STREAM_PORT", "REGION_MGR_STREAM_PORT"})
      ports[p] = free_port();
  }
  void TearDown() override {
    kill_tree(pid);
    pid = -1;
    // Daemons a master left behind when it ended by itself. A recorded pid
    // may be another process's by now: only a stand-in of this test's
    // communication directory is killed.
    for (const char* d : {"Corva_negotiator", "Corva_schedd", "Corva_startd", "Corva_resource_mgr"})
      for (int p : pids_of(d))
        if (p > 0 && read_file("/proc/" + std::to_string(p) + "/cmdline").find(comm) != std::string::npos)
          kill(p, SIGKILL);
    // The directory goes with the test: show what the master said.
    if (HasFailure()) {
      std::string text = read_file(log());
      if (text.size() > 6000) text = text.substr(text.size() - 6000);
      ADD_FAILURE() << "master log:\n" << text << "\nmaster output:\n" << output();
    }
  }
  std::string bin(const char* name) const { return dir.file("bin") + "/" + name; }
  std::string log() const { return dir.file("master.log"); }
  std::string output() const { return read_file(dir.file("output")); }
  std::string fake(const char* daemon) const { return read_file(comm + "/" + daemon + ".fake"); }
  std::vector<int> pids_of(const char* daemon) const {
    std::vector<int> out;
    std::istringstream in(fake(daemon));
    std::string word;
    int p;
    while (in >> word >> p) {
      if (word == "start") out.push_back(p);
      std::getline(in, word);
    }
    return out;
  }
  std::string mail() const {
    std::string all;
    if (DIR* d = opendir(dir.file("mail").c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') all += read_file(dir.file("mail") + "/" + e->d_name);
      closedir(d);
    }
    return all;
  }

  // The cluster configuration; extra lines replace nothing, they follow.
  void configure(const std::string& extra = "", bool startd = true, bool with_log = true) {
    std::ostringstream c;
    c << "CORVA_ADMIN = root\n"
      << "MASTER = " << CVR_MASTER_BIN << "\n"
      << (with_log ? "MASTER_LOG = " + log() + "\n" : "") << "MASTER_DEBUG = D_FULLDEBUG\n"
      << "COMM = " << comm << "\n"
      << "MAIL =\nMAIL_SPOOL = " << dir.file("mail") << "\n"
      << "CENTRAL_MANAGER_LIST = " << host_name() << "\n"
      << "RESOURCE_MANAGER_LIST = " << host_name() << "\n"
      << "NEGOTIATOR = " << bin("negotiator") << "\nNEGOTIATOR_LOG = " << dir.file("negotiator.log") << "\n"
      << "SCHEDD = " << bin("schedd") << "\nSCHEDD_LOG = " << dir.file("schedd.log") << "\n"
      << "SCHEDD_COREDUMP_DIR = " << dir.path() << "\n"
      << "STARTD = " << bin("startd") << "\nSTARTD_LOG = " << dir.file("startd.log") << "\n"
      << "STARTD_COREDUMP_DIR = " << dir.path() << "\n"
      << "STARTER = " << bin("starter") << "\nSTARTER_LOG = " << dir.file("starter.log") << "\n"
      << "RESOURCE_MGR = " << bin("resmgr") << "\nRESOURCE_MGR_LOG = " << dir.file("resmgr.log") << "\n";
    for (auto& [k, v] : ports) c << k << " = " << v << "\n";
    c << extra;
    c << "[machine default]\nschedd_runs_here = 1\nstartd_runs_here = " << (startd ? 1 : 0) << "\n";
    std::ofstream(dir.file("cluster.cfg")) << c.str();
  }
  // Starts Corva_master with args, standard output and error into "output";
  // as_user runs it under that user id instead of root. A master that
  // refused to start because one of its ports was taken (by a program
  // outside the tests) is started again on a new port, unless the test took
  // the port itself (retry_taken_ports false).
  void start(const std::vector<std::string>& args, uid_t as_user = 0) {
    for (int attempt = 1;; ++attempt) {
      spawn(args, as_user);
      if (HasFatalFailure() || !retry_taken_ports) return;
      // The ports are looked at before the log is opened.
      eventually([&] { return ended(pid) || !read_file(log()).empty(); }, 30000);
      int taken = ended(pid) ? taken_port(output()) : 0;
      if (!taken || attempt == 3) return;
      wait_child(pid, nullptr, 30000);
      pid = -1;
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      for (auto& [key, port] : ports)
        if (port == taken) port = fresh;
    }
  }
  void spawn(const std::vector<std::string>& args, uid_t as_user) {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      int fd = open(dir.file("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (as_user != 0 && (setgid(as_user) != 0 || setuid(as_user) != 0)) _exit(126);
      std::vector<char*> argv{const_cast<char*>("Corva_master")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CVR_MASTER_BIN, argv.data());
      _exit(127);
    }
  }
  // The exit code of the master, -1 when it did not end in time. Bounds
  // are generous: under a sanitizer on a busy machine the master and its
  // daemons take many times what they take on a quiet one.
  int exit_code(int ms = 60000) {
    int code = child_exit_code(pid, ms);
    if (code >= 0) pid = -1;
    return code;
  }
  int run(const std::vector<std::string>& args, uid_t as_user = 0) {
    start(args, as_user);
    return exit_code();
  }
  bool log_has(const std::string& text, int ms = 30000) { return file_has(log(), text, ms); }
  bool started(const char* daemon, size_t n = 1) {
    return eventually([&] { return pids_of(daemon).size() >= n; }, 30000);
  }
  // Every daemon of the default configuration has started. The master
  // starts them on threads of their own, in no fixed order, and passes
  // SIGHUP and SIGUSR2 on to each: a stand-in takes signals once its start
  // line is written, and one signalled before would die of the signal.
  bool all_started() {
    for (const char* d : {"Corva_negotiator", "Corva_schedd", "Corva_startd", "Corva_resource_mgr"})
      if (!started(d)) {
        ADD_FAILURE() << d << " did not start";
        return false;
      }
    return true;
  }
  bool root() const { return geteuid() == 0; }
  // A private MUNGE daemon for this test; the master started afterwards
  // authenticates its peers through it (and its own connections carry a
  // credential). Fails the test when the daemon cannot start.
  void startMunge() {
    std::string why;
    munge = std::make_unique<MungeDaemon>();
    ASSERT_TRUE(munge->start(&why)) << why;
  }

  TempDir dir{"mastersys"};
  std::string comm;
  std::map<std::string, int> ports;
  bool retry_taken_ports = true;
  pid_t pid = -1;
  std::unique_ptr<MungeDaemon> munge;
};
