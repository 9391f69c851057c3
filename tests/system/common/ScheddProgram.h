// ScheddProgram: the fixture of the scheduling daemon's system tests. It
// plays the central manager and the resource manager in this process
// (ManagerPeer), writes a cluster configuration in a temporary directory,
// starts Corva_schedd on free loopback ports and stops it at the end.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/system/common/FreePort.h"
#include "tests/system/common/ManagerPeer.h"
#include "tests/system/common/PortRetry.h"
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

class ScheddProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    cm_port = cm.start();
    rm_port = rm.start();
    ASSERT_GT(cm_port, 0);
    ASSERT_GT(rm_port, 0);
    write_file(dir.file("Corva.cfg"), "CorvaConfig = " + dir.file("cluster.cfg") + "\n");
  }
  void TearDown() override {
    if (HasFailure()) {
      // The daemon's own account of what went wrong, without the traces.
      std::istringstream in(read_file(log()));
      std::string line, tail;
      for (int n = 0; std::getline(in, line);)
        if (line.find("Routed") == std::string::npos && ++n) tail += line + "\n";
      if (tail.size() > 6000) tail = tail.substr(tail.size() - 6000);
      ADD_FAILURE() << "schedd log:\n" << tail;
    }
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
  }
  // The job command file (job.cmd) and the program (prog) that the tests
  // submit, in the test's directory.
  void writeJobFiles() {
    write_file(dir.file("job.cmd"), "#!/bin/sh\n#CORVA step\necho hello\n");
    write_file(dir.file("prog"), "#!/bin/sh\nexit 0\n");
  }
  // The cluster configuration; cm_port_override replaces the central
  // manager's port (a port nobody listens on, say).
  void configure(int interval, const std::string& spool, int cm_port_override = 0) {
    if (!schedd_port) schedd_port = free_port();
    if (!status_port) status_port = free_port();
    std::string cfg = "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\n" +
                      "SCHEDD_STATUS_PORT = " + std::to_string(status_port) + "\n" +
                      "CENTRAL_MANAGER_LIST = 127.0.0.1\n" +
                      "CENTRAL_MANAGER_STREAM_PORT = " + std::to_string(cm_port_override ? cm_port_override : cm_port) +
                      "\n" + "RESOURCE_MANAGER_LIST = 127.0.0.1\n" +
                      "RESOURCE_MANAGER_STREAM_PORT = " + std::to_string(rm_port) + "\n" +
                      "MASTER_STREAM_PORT = 0\n" + "SCHEDD_INTERVAL = " + std::to_string(interval) + "\n" +
                      "SPOOL = " + spool + "\n" + "SCHEDD_LOG = " + log() + "\n" +
                      "SCHEDD_DEBUG = D_TRANSACTION D_FULLDEBUG D_COMMAND_TRACE D_NETWORK\n";
    write_file(dir.file("cluster.cfg"), cfg);
  }
  std::string log() const { return dir.file("schedd.log"); }
  // Starts the daemon and waits until it listens on both of its ports or
  // has ended (a test of a failed start reaps it itself). A port that a
  // program outside the tests took since it was chosen ends the daemon
  // with "cannot listen on port N": the port is then replaced by a new one
  // in the configuration and the daemon started again.
  void start() {
    for (int attempt = 1;; ++attempt) {
      spawn();
      if (HasFatalFailure()) return;
      int taken = 0;
      eventually([&] {
        taken = taken_port(read_file(log()));
        return taken || ended(pid) || (listens(pid, schedd_port) && listens(pid, status_port));
      }, 30000);
      if (!taken || attempt == 3) return;
      wait_child(pid, nullptr, 30000);
      pid = -1;
      unlink(log().c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      if (schedd_port == taken) schedd_port = fresh;
      if (status_port == taken) status_port = fresh;
      portsMoved();
    }
  }
  // Tells a fixture that keeps the daemon's ports elsewhere that start()
  // moved one.
  virtual void portsMoved() {}
  void spawn() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      std::string comm = dir.path();
      execl(CVR_SCHEDD_BIN, "Corva_schedd", "-f", "-c", comm.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  bool log_has(const std::string& text, int ms = 15000) { return file_has(log(), text, ms); }
  // The daemon's exit status, or -1 when it did not end in time.
  int stop_with(int sig) {
    kill(pid, sig);
    int code = child_exit_code(pid, 30000);
    if (code >= 0) pid = -1;
    return code;
  }

  TempDir dir{"scheddsys"};
  ManagerPeer cm{ManagerPeer::kCentralManager};
  ManagerPeer rm{ManagerPeer::kResourceManager};
  int cm_port = 0;
  int rm_port = 0;
  int schedd_port = 0;
  int status_port = 0;
  pid_t pid = -1;
};

