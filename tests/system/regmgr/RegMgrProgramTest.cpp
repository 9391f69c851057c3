// The region manager as a running program: it makes itself known to the
// master of its machine (189) and to the resource manager (its region,
// 189, then a sign of life, 208), keeps itself known by a 208 every
// SCHEDD_INTERVAL seconds, sends the three notices again after a SIGHUP and
// the last two when its master names a new resource manager (193), and a
// SIGTERM ends it with status 0. Execution daemons of the region report
// to it: what changed goes to the resource manager in one forward (228)
// after a quiet second, an orderly end shows "Down" there, and a daemon
// that falls silent is declared down with a RAS record. The master and the
// resource manager are played by one peer in this process (both ports are
// its port; the two 189s differ by their bodies), an execution daemon by a
// client of this machine; a private MUNGE daemon proves who the
// connections are. Every wait is bounded and the program is killed when a
// test ends early.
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

namespace {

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

// Where what first is in the list; the list's size when it is not there.
size_t first(const std::vector<std::string>& all, const std::string& what) {
  return static_cast<size_t>(std::find(all.begin(), all.end(), what) - all.begin());
}

}  // namespace

TEST_F(RegMgrProgram, AnnouncesItselfKeepsItselfKnownAndEndsOnSigterm) {
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log_has("***       CORVA_REGION_MANAGER_DAEMON STARTING UP        ***"));
  EXPECT_TRUE(log_has("Region Manager Update Interval = 1"));
  EXPECT_TRUE(
      eventually([&] { return access(dir.file("regional_mgr_unix_stream").c_str(), F_OK) == 0; }, 30000))
      << "the unix listener";
  ASSERT_TRUE(sink.waitFor("189", 1)) << "the master's notice";
  ASSERT_TRUE(sink.waitFor("189 east", 1)) << "the region notice";
  // A sign of life every second, the first after the region notice.
  ASSERT_TRUE(sink.waitFor("208", 3));
  std::vector<std::string> all = sink.got();
  EXPECT_LT(first(all, "189 east"), first(all, "208"));

  // A reread sends the three notices again.
  int master_before = sink.count("189"), region_before = sink.count("189 east"),
      info_before = sink.count("208");
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  EXPECT_TRUE(log_has("Signalled by SIGHUP"));
  EXPECT_TRUE(sink.waitFor("189", master_before + 1));
  EXPECT_TRUE(sink.waitFor("189 east", region_before + 1));
  EXPECT_TRUE(sink.waitFor("208", info_before + 1));

  // The master names the resource manager: the region notice and a sign of
  // life go to it.
  region_before = sink.count("189 east");
  {
    ScheddClient master(port, here.c_str());
    ASSERT_TRUE(master.ok());
    string name("127.0.0.1");
    ASSERT_TRUE(master.command(RESDnotifyCmd) && master.stream().route(name) &&
                master.stream().endofrecord(1));
  }
  EXPECT_TRUE(log_has("RESDnotifyStartd resmgr 127.0.0.1"));
  EXPECT_TRUE(sink.waitFor("189 east", region_before + 1));

  EXPECT_EQ(terminate(pid), 0);
  EXPECT_TRUE(log_has("Killed by SIGTERM"));
}

#ifdef CVR_RESOURCE_MGR_BIN
// With the real resource manager: the region it defines takes this machine
// as its active region manager, and the signs of life stamp it.
TEST_F(RegMgrProgram, TheResourceManagerLearnsTheRegionsActiveManager) {
  int resmgr_port = free_port();
  ASSERT_GT(resmgr_port, 0);
  write_config(resmgr_port);
  const std::string resmgr_log = dir.file("resmgr.log");
  start(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", resmgr_log, resmgr_port, resmgr_pid);
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  // The region as the resource manager's region query (207) answers it:
  // "name:active manager".
  auto east = [&] {
    ScheddClient client(resmgr_port, "client.test");
    if (!client.ok()) return std::string("(no connection)");
    Ref<QueryParms> q(new QueryParms(CMD_FROM_USER), "test");
    q->Flag = QUERY_ALL;
    q->Name = string("root");
    Element* e = q.get();
    if (!client.command(QueryRegionsCmd) || !client.stream().route(e) || !client.stream().endofrecord(1))
      return std::string("(not asked)");
    client.stream().decode();
    std::string shown;
    for (;;) {
      Element* got = nullptr;
      if (!Element::route_decode(client.stream(), got) || !got) return std::string("(broken answer)");
      auto* r = dynamic_cast<CvRegion*>(got);
      if (!r) {
        release_element(got);
        return shown;
      }
      string name, active;
      r->get_name(name);
      r->get_activeRegMgr(active);
      release_element(got);
      if (name == "east") shown = std::string(name.c_str()) + ":" + active.c_str();
    }
  };
  std::string last;
  EXPECT_TRUE(eventually([&] { return (last = east()) == "east:" + here; }, 60000)) << last;
  EXPECT_TRUE(
      file_has(resmgr_log, "REGION_MGR_UPDATE: update timestamp for region manager machine " + here, 60000));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(resmgr_pid), 0);
}
#endif

bool has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST_F(RegMgrProgram, ForwardsUpdatesTogetherAndAnOrderlyEndAsDown) {
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sink.waitFor("189 east", 1));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  m.set_cpus(4);
  ASSERT_TRUE(report(m, true));
  ASSERT_TRUE(log_has("Marking startd available in machine object for " + here));
  usleep(500 * 1000);
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(report(m, false));
  // One forward carries both, after a quiet tick.
  ASSERT_TRUE(eventually([&] { return !sink.forwards().empty(); }, 30000)) << "no forward";
  std::string body = sink.forwards().front();
  EXPECT_TRUE(has(body, here)) << "the machine";
  EXPECT_TRUE(has(body, "Busy")) << "the second update";
  EXPECT_TRUE(has(body, std::string("\0\0\0\x03"
                                    "END",
                                    7)));
  EXPECT_FALSE(eventually([&] { return sink.forwards().size() > 1; }, 2500)) << "a forward per update";

  ASSERT_TRUE(shutdownNotice());
  EXPECT_TRUE(log_has("@@@ StartdShutdown machine " + here));
  ASSERT_TRUE(eventually([&] { return sink.forwards().size() >= 2; }, 30000)) << "no forward of the end";
  EXPECT_TRUE(has(sink.forwards()[1], "Down"));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_FALSE(has(read_file(dir.file("RegionMgr.RAS")), "CV001001"))
      << "an announced end writes no RAS record";
}

TEST_F(RegMgrProgram, ASilentExecutionDaemonIsDeclaredDownWithARasRecord) {
  write_config(peer_port, "MACHINE_UPDATE_INTERVAL = 2\n");
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log_has("Machine Update Interval = 2"));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  ASSERT_TRUE(report(m, true));
  ASSERT_TRUE(log_has("Marking startd available in machine object for " + here));
  EXPECT_TRUE(log_has("Startd on machine " + here + " is down"));
  EXPECT_TRUE(file_has(dir.file("RegionMgr.RAS"), "CV001001", 60000));
  EXPECT_TRUE(file_has(dir.file("RegionMgr.RAS"), "Corva_startd on machine " + here + " is down.", 60000));
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& f : sink.forwards())
          if (has(f, "Down")) return true;
        return false;
      },
      30000))
      << "the resource manager is told";
  // The next update makes it available again.
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(report(m, false));
  EXPECT_TRUE(eventually(
      [&] { return log_count("Marking startd available in machine object for " + here) >= 2; }, 30000));
  EXPECT_EQ(terminate(pid), 0);
}

#ifdef CVR_RESOURCE_MGR_BIN
// With the real resource manager: an execution daemon's update reaches it
// through the region manager's forward, which it applies to its record of
// the machine.
TEST_F(RegMgrProgram, TheResourceManagerAppliesTheForwardedUpdate) {
  int resmgr_port = free_port();
  ASSERT_GT(resmgr_port, 0);
  write_config(resmgr_port);
  const std::string resmgr_log = dir.file("resmgr.log");
  start(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", resmgr_log, resmgr_port, resmgr_pid);
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(
      file_has(resmgr_log, "REGION_MGR_UPDATE: update timestamp for region manager machine " + here, 60000));
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  ASSERT_TRUE(report(m, true));
  EXPECT_TRUE(log_has("Forwarding startd update info to resource manager daemon."));
  EXPECT_TRUE(file_has(resmgr_log,
                       "ForwardStartdInfoInboundTransaction::do_command(): Forwarding startd update info to "
                       "central manager daemon.",
                       60000));
  EXPECT_FALSE(has(read_file(resmgr_log), "refusing transaction 228"));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(resmgr_pid), 0);
}
#endif
