// The region manager as a running program, for the system tests of this
// folder. NoticeSink plays the master and the resource manager in the test
// process (both ports are its port; the two 189s differ by their bodies) and
// records what it is sent. RegMgrProgram makes a temporary cluster
// directory, starts a private MUNGE daemon that proves who the connections
// are, writes the cluster configuration (this machine the one region
// manager of region east) and starts Corva_region_mgr (or the resource
// manager, start) on free loopback ports; an execution daemon is played by
// a client of this machine (report, shutdownNotice). Every wait is bounded;
// the programs are killed when a test ends and a failed test prints their
// logs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvRegion.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "fwork/tests/MungeFixture.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/common/PortRetry.h"
#include "tests/system/common/ScheddClient.h"
#include "tests/system/common/TestPeer.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"



// Records what it is sent, in order: "189" for an empty notice (the
// master's), "189 <region>" for a notice carrying a region (the resource
// manager's), "208" for a sign of life, "193" for a resource manager's
// notice.
class NoticeSink : public TestPeer<NoticeSink> {
 public:
  ~NoticeSink() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotify", CommandDriver<In>::run);
    commandTable->initCmd(RegmgrInfoTransaction, "RegionMgrInfo", CommandDriver<In>::run);
    // The real resource manager's notice to the master, when one runs.
    commandTable->initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<In>::run);
    commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo", CommandDriver<In>::run);
    return openStreamListener(0);
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(lock_);
    return got_;
  }
  int count(const std::string& what) {
    std::vector<std::string> all = got();
    return static_cast<int>(std::count(all.begin(), all.end(), what));
  }
  bool waitFor(const std::string& what, int n, int ms = 60000) {
    return eventually([&] { return count(what) >= n; }, ms);
  }
  std::vector<std::string> forwards() {
    std::lock_guard<std::mutex> g(lock_);
    return forwards_;
  }

 private:
  class In : public InboundTransAction {
   public:
    void do_command() override {
      int command = static_cast<int>(stream->routeFlag() & 0xffffff);
      stream->decode();
      std::string what = std::to_string(command);
      if (command == RegMgrNotifyCmd) {
        // The master's notice is an empty record: the read fails at its end.
        Element* e = nullptr;
        if (Element::route_decode(*stream, e) && e) {
          auto* r = dynamic_cast<CvRegion*>(e);
          string name;
          if (r) r->get_name(name);
          what += " " + std::string(r ? name.c_str() : "(not a region)");
        }
        release_element(e);
      }
      std::string body;
      if (command == ForwardStartdInfoTransaction) {
        char* buf = nullptr;
        int len = 0;
        if (stream->route_bytes(buf, len) && buf) body.assign(buf, static_cast<size_t>(len));
        delete[] buf;
      }
      status = stream->skiprecord();
      if (NoticeSink* p = self()) {
        std::lock_guard<std::mutex> g(p->lock_);
        p->got_.push_back(what);
        if (command == ForwardStartdInfoTransaction) p->forwards_.push_back(body);
      }
    }
  };
  std::mutex lock_;
  std::vector<std::string> got_;
  std::vector<std::string> forwards_;
};

class RegMgrProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    ASSERT_FALSE(dir.path().empty());
    chmod(dir.path().c_str(), 0755);
    std::string why;
    ASSERT_TRUE(munge.start(&why)) << why;
    peer_port = sink.start();
    ASSERT_GT(peer_port, 0);
    port = free_port();
    ASSERT_GT(port, 0);
    here = local_host_name().c_str();
    write_file(dir.file("Corva.cfg"), "CorvaUserid = root\nCorvaConfig = " + dir.file("cluster.cfg") + "\n");
    write_config(peer_port);
  }
  // The cluster configuration: the master of this machine on the peer's
  // port, the resource manager on resmgr_port; this machine the one region
  // manager of region east. extra: more cluster settings.
  void write_config(int resmgr_port, const std::string& extra = "") {
    write_file(dir.file("cluster.cfg"),
               "CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_LIST = 127.0.0.1\n"
               "RESOURCE_MANAGER_STREAM_PORT = " +
                   std::to_string(resmgr_port) + "\nMASTER_STREAM_PORT = " + std::to_string(peer_port) +
                   "\nCENTRAL_MANAGER_STREAM_PORT = 0\nREGION_MGR_STREAM_PORT = " + std::to_string(port) +
                   "\nREGION_MGR_LOG = " + log() + "\nREGION_MGR_DEBUG = D_FULLDEBUG D_TRANSACTION\n" +
                   "RESOURCE_MGR_LOG = " + dir.file("resmgr.log") +
                   "\nRESOURCE_MGR_DEBUG = D_FULLDEBUG\nSPOOL = " + dir.file("spool") +
                   "\nSCHEDD_INTERVAL = 1\nLOG = " + dir.path() + "\n" + extra +
                   "[machine default]\n[machine " + here +
                   "]\nregion = east\n[region east]\nregion_mgr_list = " + here + "\n");
  }
  void TearDown() override {
    for (pid_t* p : {&pid, &resmgr_pid}) {
      if (*p <= 0) continue;
      kill(*p, SIGKILL);
      wait_child(*p, nullptr, 10000);
    }
    if (HasFailure()) {
      std::cerr << "region manager log:\n" << read_file(log()) << "\n";
      std::cerr << "resource manager log:\n" << read_file(dir.file("resmgr.log")) << "\n";
    }
    sink.stop();
    Machine::clearRegistry();
  }
  // Starts program (argv[0] name) with -f -c <the cluster directory> and
  // waits until it listens on program_port, its pid in program_pid. A port
  // that a program outside the tests took (the program logs it in
  // program_log) is moved in the configuration and the program started
  // again.
  void start(const char* program, const char* name, const std::string& program_log, int& program_port,
             pid_t& program_pid) {
    for (int attempt = 1;; ++attempt) {
      program_pid = fork();
      ASSERT_GE(program_pid, 0);
      if (program_pid == 0) {
        setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
        execl(program, name, "-f", "-c", dir.path().c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      int taken = 0;
      bool up = eventually(
          [&] {
            taken = taken_port(read_file(program_log));
            return taken || ended(program_pid) || listens(program_pid, program_port);
          },
          60000);
      if (!taken || attempt == 3) {
        ASSERT_TRUE(up && !taken && !ended(program_pid))
            << name << " does not listen on port " << program_port;
        return;
      }
      if (!wait_child(program_pid, nullptr, 30000)) {
        kill(program_pid, SIGKILL);
        wait_child(program_pid, nullptr, 10000);
      }
      program_pid = -1;
      unlink(program_log.c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      program_port = fresh;
    }
  }
  void launch() { start(CVR_REGION_MGR_BIN, "Corva_region_mgr", log(), port, pid); }
  // SIGTERM to program_pid: its exit code, or -1 when it did not end in time.
  static int terminate(pid_t& program_pid) {
    kill(program_pid, SIGTERM);
    int code = child_exit_code(program_pid, 60000);
    if (code >= 0) program_pid = -1;
    return code;
  }
  bool log_has(const std::string& text, int ms = 60000) { return file_has(log(), text, ms); }
  // How often text is in the log.
  int log_count(const std::string& text) {
    std::string all = read_file(log());
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // The execution daemon of this machine: its update (20) with the
  // machine's fields, in full or only those changed; its orderly end (27).
  bool report(CvMachine& m, bool full) {
    ResMgrClient startd(port, here.c_str());
    return startd.ok() && startd.startdReport(m, full);
  }
  bool shutdownNotice() {
    ResMgrClient startd(port, here.c_str());
    return startd.ok() && startd.tell(StartdShutdownCmd, [](CvStream&) { return true; });
  }
  std::string log() const { return dir.file("regmgr.log"); }

  TempDir dir{"regmgrsys"};
  MungeDaemon munge;
  NoticeSink sink;
  std::string here;
  int peer_port = 0;
  int port = 0;
  pid_t pid = -1;
  pid_t resmgr_pid = -1;
};
