// The region manager as a running program: it makes itself known to the
// master of its machine (189) and to the resource manager (its region,
// 189, then a sign of life, 208), keeps itself known by a 208 every
// SCHEDD_INTERVAL seconds, sends the three notices again after a SIGHUP and
// the last two when its master names a new resource manager (193), and a
// SIGTERM ends it with status 0. The master and the resource manager are
// played by one peer in this process (both ports are its port; the two
// 189s differ by their bodies); a private MUNGE daemon proves who the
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
#include "thread/Thread.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// Records what it is sent, in order: "189" for an empty notice (the
// master's), "189 <region>" for a notice carrying a region (the resource
// manager's), "208" for a sign of life.
class NoticeSink : public TestPeer<NoticeSink> {
 public:
  ~NoticeSink() override { stop(); }
  int start() {
    initialize(0, nullptr);
    commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotify", CommandDriver<In>::run);
    commandTable->initCmd(RegmgrInfoTransaction, "RegionMgrInfo", CommandDriver<In>::run);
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
      status = stream->skiprecord();
      if (NoticeSink* p = self()) {
        std::lock_guard<std::mutex> g(p->lock_);
        p->got_.push_back(what);
      }
    }
  };
  std::mutex lock_;
  std::vector<std::string> got_;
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
    write_file(dir.file("cluster.cfg"),
               "CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = 127.0.0.1\nRESOURCE_MANAGER_LIST = 127.0.0.1\n"
               "RESOURCE_MANAGER_STREAM_PORT = " +
                   std::to_string(peer_port) + "\nMASTER_STREAM_PORT = " + std::to_string(peer_port) +
                   "\nCENTRAL_MANAGER_STREAM_PORT = 0\nREGION_MGR_STREAM_PORT = " + std::to_string(port) +
                   "\nREGION_MGR_LOG = " + log() +
                   "\nREGION_MGR_DEBUG = D_FULLDEBUG D_TRANSACTION\nSCHEDD_INTERVAL = 1\nLOG = " +
                   dir.path() + "\n[machine default]\n[machine " + here +
                   "]\nregion = east\n[region east]\nregion_mgr_list = " + here + "\n");
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid, nullptr, 10000);
    }
    if (HasFailure()) std::cerr << "region manager log:\n" << read_file(log()) << "\n";
    sink.stop();
    Machine::clearRegistry();
  }
  void spawn() {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
      execl(CVR_REGION_MGR_BIN, "Corva_region_mgr", "-f", "-c", dir.path().c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Starts the program and waits until it listens on its port; a port that
  // a program outside the tests took is moved and the program started again.
  void launch() {
    for (int attempt = 1;; ++attempt) {
      spawn();
      if (HasFatalFailure()) return;
      int taken = 0;
      bool up = eventually(
          [&] {
            taken = taken_port(read_file(log()));
            return taken || ended(pid) || listens(pid, port);
          },
          60000);
      if (!taken || attempt == 3) {
        ASSERT_TRUE(up && !taken && !ended(pid)) << "the region manager does not listen on port " << port;
        return;
      }
      wait_child(pid, nullptr, 30000);
      pid = -1;
      unlink(log().c_str());
      int fresh = free_port();
      move_port(dir.file("cluster.cfg"), taken, fresh);
      port = fresh;
    }
  }
  bool log_has(const std::string& text, int ms = 60000) { return file_has(log(), text, ms); }
  std::string log() const { return dir.file("regmgr.log"); }

  TempDir dir{"regmgrsys"};
  MungeDaemon munge;
  NoticeSink sink;
  std::string here;
  int peer_port = 0;
  int port = 0;
  pid_t pid = -1;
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

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int code = child_exit_code(pid, 60000);
  if (code >= 0) pid = -1;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log_has("Killed by SIGTERM"));
}
