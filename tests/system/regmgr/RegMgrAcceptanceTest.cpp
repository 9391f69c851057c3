// The region manager as a running program, seen from its neighbours: the
// real resource manager takes its region notice (189) and its signs of life
// (208) and applies its forward (228), which it passes on to the central
// manager, while a report (20) sent to it directly is ignored; the master's
// notice of a new resource manager (193) sends the region notice and a sign
// of life there, and one whose name cannot be read sends nothing; an update
// that cannot be read changes nothing; a taken port ends the program with
// status 1. The master, the central manager and (but for the tests with the
// real one) the resource manager are played by the fixture's peer
// (tests/system/regmgr/RegMgrFixture.h).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fwork/AllCommands.h"
#include "tests/system/regmgr/RegMgrFixture.h"
#include "util/testing/BoundedChild.h"
#include "util/testing/Eventually.h"
#include "util/testing/FileText.h"

namespace {

bool has(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

int count_in(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A listening socket on port of every address, held by the test; -1 when
// it could not be had.
int hold_port(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A connection of an earlier test may linger in TIME_WAIT on the port.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

#ifdef CVR_RESOURCE_MGR_BIN
// The resource manager on this machine of region east hears the region
// manager and passes its forward on to the central manager (the peer, on
// the central manager's port); an execution daemon's report sent to it
// directly is dropped.
TEST_F(RegMgrProgram, TheResourceManagerTakesTheNoticesAndOneForwardAndIgnoresDirectReports) {
  int resmgr_port = free_port();
  ASSERT_GT(resmgr_port, 0);
  write_config(resmgr_port, "CENTRAL_MANAGER_STREAM_PORT = " + std::to_string(peer_port) + "\n");
  const std::string resmgr_log = dir.file("resmgr.log");
  start(CVR_RESOURCE_MGR_BIN, "Corva_resource_mgr", resmgr_log, resmgr_port, resmgr_pid);
  if (HasFatalFailure()) return;
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(file_has(
      resmgr_log, "REGION_MGR_NOTIFY: Received new region manager " + here + " for region east.", 60000));
  // A sign of life every second.
  const std::string stamped = "REGION_MGR_UPDATE: update timestamp for region manager machine " + here;
  EXPECT_TRUE(eventually([&] { return count_in(read_file(resmgr_log), stamped) >= 3; }, 60000))
      << "signs of life";

  // A report sent to the resource manager directly.
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  m.set_cpus(4);
  {
    ResMgrClient startd(resmgr_port, here.c_str());
    ASSERT_TRUE(startd.ok() && startd.startdReport(m, true));
  }
  EXPECT_TRUE(file_has(
      resmgr_log,
      "Startd update from machine " + here + " is ignored because there is region manager configured.",
      60000));

  // Two reports half a second apart reach the resource manager as one
  // forward, which goes on to the central manager.
  const std::string passed_on =
      "ForwardStartdInfoInboundTransaction::do_command(): Forwarding startd update info to central manager "
      "daemon.";
  ASSERT_EQ(count_in(read_file(resmgr_log), passed_on), 0) << "the direct report changed nothing";
  ASSERT_TRUE(report(m, true));
  usleep(500 * 1000);
  m.changeBits()->resetAllChangeBits();
  m.set_startd_state(string("Busy"));
  ASSERT_TRUE(report(m, false));
  ASSERT_TRUE(eventually([&] { return count_in(read_file(resmgr_log), passed_on) >= 1; }, 60000))
      << "no forward applied";
  EXPECT_FALSE(eventually([&] { return count_in(read_file(resmgr_log), passed_on) > 1; }, 2500))
      << "a forward per report";
  EXPECT_FALSE(has(read_file(resmgr_log), "refusing transaction 228"));
  std::string carried;
  EXPECT_TRUE(eventually(
      [&] {
        for (const std::string& f : sink.forwards())
          if (has(f, here) && has(f, "Busy")) carried = f;
        return !carried.empty();
      },
      60000))
      << "the central manager got no forward of the machine: " << sink.forwards().size() << " forwards, "
      << sink.count("228") << " 228s, the last " << (sink.forwards().empty() ? "" : sink.forwards().back());
  EXPECT_TRUE(has(carried, std::string("\0\0\0\x03"
                                       "END",
                                       7)));
  EXPECT_EQ(terminate(pid), 0);
  EXPECT_EQ(terminate(resmgr_pid), 0);
}
#endif

// SCHEDD_INTERVAL 0 is a sign of life a minute, so that every one within
// the test follows a notice.
TEST_F(RegMgrProgram, TheMastersResourceManagerNoticeSendsTheRegionNoticeAndASignOfLifeOnly) {
  write_config(peer_port, "SCHEDD_INTERVAL = 0\n");
  launch();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(log_has("Region Manager Update Interval = 60"));
  ASSERT_TRUE(sink.waitFor("189", 1));
  ASSERT_TRUE(sink.waitFor("189 east", 1));
  ASSERT_TRUE(sink.waitFor("208", 1));
  auto notice = [&](const std::function<bool(CvStream&)>& body) {
    ResMgrClient master(port, here.c_str());
    return master.ok() && master.tell(RESDnotifyCmd, body);
  };
  ASSERT_TRUE(notice([](CvStream& s) {
    string name("127.0.0.1");
    return s.route(name) != 0;
  }));
  EXPECT_TRUE(log_has("RESDnotifyStartd resmgr 127.0.0.1"));
  EXPECT_TRUE(sink.waitFor("189 east", 2));
  EXPECT_TRUE(sink.waitFor("208", 2));

  // A name that cannot be read: an integer where the string belongs.
  ASSERT_TRUE(notice([](CvStream& s) {
    int junk = 7;
    return s.route(junk) != 0;
  }));
  EXPECT_TRUE(log_has("RESD_NOTIFY: Can't receive RESD name from master."));
  EXPECT_FALSE(eventually(
      [&] { return sink.count("189") > 1 || sink.count("189 east") > 2 || sink.count("208") > 2; }, 3000))
      << "something was sent";
  EXPECT_EQ(sink.count("189"), 1) << "the master is not told again";
  EXPECT_EQ(terminate(pid), 0);
}

TEST_F(RegMgrProgram, AnUpdateThatCannotBeReadChangesNothing) {
  launch();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sink.waitFor("189 east", 1));
  {
    // A length with no bytes behind it where the datum belongs.
    ResMgrClient startd(port, here.c_str());
    ASSERT_TRUE(startd.ok() && startd.tell(StartdInfoTransaction, [](CvStream& s) {
      int junk = 7;
      return s.route(junk) != 0;
    }));
  }
  EXPECT_TRUE(log_has("Cannot receive context buffer from startd at " + here));
  EXPECT_FALSE(eventually([&] { return !sink.forwards().empty(); }, 2500)) << "a forward followed";
  EXPECT_EQ(log_count("Marking startd available in machine object for " + here), 0);
  // The daemon goes on taking updates.
  CvMachine m(here.c_str());
  m.set_startd_state(string("Idle"));
  ASSERT_TRUE(report(m, true));
  EXPECT_TRUE(log_has("Marking startd available in machine object for " + here));
  EXPECT_EQ(terminate(pid), 0);
}

TEST_F(RegMgrProgram, ATakenPortEndsItWithStatusOne) {
  if (geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
  int holder = hold_port(port);
  ASSERT_GE(holder, 0) << "port " << port << " could not be held";
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("CORVA_CONFIG", dir.file("Corva.cfg").c_str(), 1);
    execl(CVR_REGION_MGR_BIN, "Corva_region_mgr", "-f", "-c", dir.path().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int code = child_exit_code(pid, 60000);
  if (code >= 0) pid = -1;
  close(holder);
  EXPECT_EQ(code, 1) << read_file(log());
  EXPECT_TRUE(log_has("cannot listen on port " + std::to_string(port)));
  EXPECT_TRUE(sink.got().empty()) << "a daemon without its port announces nothing";
}
