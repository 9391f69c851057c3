// Forwarding of execution-daemon changes: the pacing of the one-second timer,
// the version lists for the scheduling daemons (their wire form, which
// machines they name, what happens without scheduling daemons), and the
// machine data for the central manager (which machines it carries, "END",
// retries with every machine marked again).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "ForwardStartdInfoOutboundTransaction.h"
#include "ForwardStartdUpdateTimer.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SendStartdInfoOutboundTransaction.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {
// The datum of 20: no instance element, then the whole machine.
std::string report(CvMachine& m) {
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.encode();
  Element* none = nullptr;
  Element* e = &m;
  EXPECT_TRUE(buf.route(none) && buf.route(e) && buf.endofrecord(1));
  return out->bytes();
}

// A port of this host that nobody listens on, on any address.
int dead_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

struct ForwardFixture : ::testing::Test {
  void SetUp() override { Thread::initialize(); }
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  ResMgrMachine* record_of(const char* name) {
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");
    return dynamic_cast<ResMgrMachine*>(m);
  }
  // An execution daemon on `name` that reports and is up.
  ResMgrMachine* reported(const char* name, const char* state = "Idle") {
    ResMgrMachine* rm = record_of(name);
    rm->setFlag(ResMgrMachine::CONTACTED);
    CvMachine sender(name);
    sender.set_startd_state(string(state));
    sender.set_cpus(4);
    CvStream s(new BufferFileDesc(report(sender)));
    s.decode();
    EXPECT_TRUE(rm->startdInfo(s));
    return rm;
  }
  // The members per group of a central-manager buffer, read as the central
  // manager reads it; "END" closes it.
  static std::vector<std::pair<std::string, int>> groups_in(const std::string& bytes, bool* ended) {
    std::vector<std::pair<std::string, int>> out;
    CvStream buf(new BufferFileDesc(bytes));
    buf.decode();
    buf.routeFlag(make_route_flag(CV_XactResd, CV_XactCM, ForwardStartdInfoTransaction));
    *ended = false;
    for (int i = 0; i < 100; ++i) {
      string name;
      if (!buf.route(name)) return out;
      if (name == "END") {
        *ended = true;
        return out;
      }
      Element* e = nullptr;
      if (!Element::route_decode(buf, e) || !e) return out;
      auto* g = dynamic_cast<CvMachineGroup*>(e);
      out.emplace_back(name.c_str(), g ? g->member_count() : -1);
      release_element(e);
    }
    return out;
  }
  ResMgrDaemon d;
};
}  // namespace

TEST_F(ForwardFixture, ABurstOfReportsMakesOneForwardingAtTheFirstQuietRun) {
  ForwardStartdUpdateTimer timer(&d);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  // Without a central manager a report asks for nothing.
  d.startdReported();
  EXPECT_EQ(d._need_update, 0);

  d.reset_cm_queues(string("cm.test"));
  d.startdReported();
  EXPECT_EQ(d._need_update, 1);
  EXPECT_EQ(d._can_update, 0);
  timer.IntervalAction();  // the run the report woke: no forwarding yet
  EXPECT_EQ(d._can_update, 1);
  d.startdReported();  // a newer report
  timer.IntervalAction();
  EXPECT_EQ(log.text().find("Forwarding startd update info to central manager daemon"), std::string::npos);
  timer.IntervalAction();  // quiet: forwards once
  EXPECT_EQ(d._need_update, 0);
  timer.IntervalAction();
  std::string text = log.text();
  size_t first = text.find("Forwarding startd update info to central manager daemon");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("Forwarding startd update info to central manager daemon", first + 1), std::string::npos);

  // A shutdown makes a forwarding due without waking the timer.
  d._need_update = 0;
  d.startdReported(true);
  EXPECT_EQ(d._need_update, 1);

  // A central manager known to speak below 220 gets nothing.
  d._need_update = 0;
  Machine* cm = Machine::get_machine("cm.test");
  cm->setVersion(219);
  cm->rel_ref("test");
  d.startdReported();
  EXPECT_EQ(d._need_update, 0);
  EXPECT_TRUE(d.forwardingCentralManager().empty());
}

TEST_F(ForwardFixture, AMachineFoundDownIsForwardedWhileOthersKeepReporting) {
  ForwardStartdUpdateTimer timer(&d);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  const std::string forwarding = "Forwarding startd update info to central manager daemon";
  d.reset_cm_queues(string("cm.test"));
  ResMgrMachine* rm = reported("exec-down.test");
  int stamp = rm->get_time_stamp();
  ASSERT_EQ(d._need_update, 0);
  ASSERT_EQ(d.monitor_machines(300, stamp + 301), 1);
  ASSERT_STREQ(rm->get_startd_state().c_str(), "Down");
  EXPECT_EQ(d._need_update, 1) << "a machine found down is due to be forwarded";

  // The other execution daemons report before every run: none is quiet.
  long long due = d._update_due_ms;
  for (long long at = due; at < due + ForwardStartdUpdateTimer::kLongestDelayMs; at += 250) {
    d.startdReported();
    timer.runAt(at);
  }
  EXPECT_EQ(log.text().find(forwarding), std::string::npos) << "a burst still waits";
  d.startdReported();
  timer.runAt(due + ForwardStartdUpdateTimer::kLongestDelayMs);
  EXPECT_EQ(d._need_update, 0);
  std::string text = log.text();
  size_t first = text.find(forwarding);
  ASSERT_NE(first, std::string::npos) << "the forwarding waited too long:\n" << text;
  EXPECT_EQ(text.find(forwarding, first + 1), std::string::npos);

  // The wait is counted from the first report after a forwarding.
  d.startdReported();
  due = d._update_due_ms;
  d.startdReported();
  timer.runAt(due + ForwardStartdUpdateTimer::kLongestDelayMs - 1);
  EXPECT_EQ(d._need_update, 1);
}

TEST_F(ForwardFixture, VersionListWireFormIsNamesThenVersionsInOneRecord) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  ASSERT_TRUE(ForwardStartdInfoOutboundTransaction::writeLists(s, {string("a.test"), string("bb.test")}, {230, 219}));
  const unsigned char expected[] = {
      0x80, 0, 0, 48,                                              // the record's only fragment
      0, 0, 0, 2, 0, 0, 0, 5,                                      // two names, increment 5
      0, 0, 0, 6, 'a', '.', 't', 'e', 's', 't', 0, 0,              // "a.test"
      0, 0, 0, 7, 'b', 'b', '.', 't', 'e', 's', 't', 0,            // "bb.test"
      0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 230, 0, 0, 0, 219,          // two versions
  };
  EXPECT_EQ(out->bytes(), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(ForwardFixture, VersionsGoOnlyToRunningSchedulingDaemonsAndAreNotKeptWithoutThem) {
  ResMgrMachine* a = reported("127.0.0.21");
  ResMgrMachine* b = reported("127.0.0.22");
  a->setVersion(230);
  b->setVersion(225);
  EXPECT_EQ(d.pendingStartdVersions(), 2) << "each execution daemon that comes up waits to be forwarded";
  // A further report of a daemon already up adds nothing.
  reported("127.0.0.21", "Busy");
  EXPECT_EQ(d.pendingStartdVersions(), 2);

  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  std::vector<ResMgrMachine*> none;
  EXPECT_EQ(d.forwardStartdUpdateInfoToSchedd(none, 1), 0);
  EXPECT_NE(log.text().find("(empty schedd list)"), std::string::npos);
  EXPECT_EQ(d.pendingStartdVersions(), 0) << "the versions are dropped: a starting daemon gets the full list";

  // Three running scheduling daemons: one transaction each, both names in
  // order.
  ResMgrMachine* c = reported("127.0.0.23");
  c->setVersion(230);
  // The lists really leave for the scheduling daemons: at a port nobody
  // listens on, not at the default one, where a daemon of this host may.
  auto* cluster = new CvCluster;
  CvConfig::set_this_cluster(cluster);
  int dead = dead_port();
  ASSERT_GT(dead, 0);
  cluster->set_int(CV_VarScheddStreamPort, dead);
  for (const char* s : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) record_of(s)->setFlag(ResMgrMachine::SCHEDD_UP);
  log.clear();
  std::vector<ResMgrMachine*> all;
  a->clearFlag(ResMgrMachine::STARTD_UP);
  d.add_startd_node(a);
  EXPECT_EQ(d.forwardStartdUpdateInfoToSchedd(all, 1), 3);
  EXPECT_EQ(all.size(), 3u);
  for (ResMgrMachine* m : all) m->rel_ref("test");
  std::string text = log.text();
  EXPECT_NE(text.find("machine 127.0.0.23 protocol version is 230."), std::string::npos) << text;
  EXPECT_NE(text.find("machine 127.0.0.21 protocol version is 230."), std::string::npos) << text;
  EXPECT_NE(text.find("schedd size: 3, mach_list size: 2"), std::string::npos) << text;

  // A resetting daemon gets every execution daemon marked up, and only those.
  log.clear();
  std::vector<ResMgrMachine*> one{record_of("127.0.0.31")};
  EXPECT_EQ(d.forwardStartdUpdateInfoToSchedd(one, 0), 1);
  text = log.text();
  EXPECT_NE(text.find("startd daemon on machine 127.0.0.21 is not started."), std::string::npos) << text;
  EXPECT_NE(text.find("schedd size: 1, mach_list size: 2"), std::string::npos) << text;
}

TEST_F(ForwardFixture, CentralManagerGetsChangedReportedMachinesOnceThenEnd) {
  ResMgrMachine* up = reported("exec-a.test");
  ResMgrMachine* quiet = record_of("exec-b.test");
  quiet->setFlag(ResMgrMachine::CONTACTED);
  quiet->joinMachineGroup();  // in a group, but its execution daemon never reported

  std::string bytes;
  ASSERT_TRUE(SendStartdInfoOutboundTransaction::bufferMachineGroups(bytes, nullptr));
  EXPECT_FALSE(up->changeBits()->anyChangeBitSet()) << "the marks of what was sent are cleared";
  bool ended = false;
  auto groups = groups_in(bytes, &ended);
  EXPECT_TRUE(ended);
  std::vector<std::pair<std::string, int>> first{{"+exec-a.test", 1}, {"+exec-b.test", 0}};
  EXPECT_EQ(groups, first);
  // Read back in this process, the data merged into the records themselves
  // (the feature list is marked on every store).
  up->changeBits()->resetAllChangeBits();

  // Nothing changed since: the machine is left out.
  ASSERT_TRUE(SendStartdInfoOutboundTransaction::bufferMachineGroups(bytes, nullptr));
  groups = groups_in(bytes, &ended);
  std::vector<std::pair<std::string, int>> empty{{"+exec-a.test", 0}, {"+exec-b.test", 0}};
  EXPECT_EQ(groups, empty);

  // A failed send is tried twice more, each time with everything marked.
  SendStartdInfoOutboundTransaction t;
  EXPECT_EQ(t.reInit(1), OutboundTransAction::RETRY);
  EXPECT_TRUE(up->changeBits()->anyChangeBitSet());
  ASSERT_TRUE(SendStartdInfoOutboundTransaction::bufferMachineGroups(bytes, nullptr));
  EXPECT_EQ(groups_in(bytes, &ended), first);
  EXPECT_EQ(t.reInit(2), OutboundTransAction::RETRY);
  EXPECT_EQ(t.reInit(3), OutboundTransAction::DEQUEUE);
}

TEST_F(ForwardFixture, OnlyTheCentralManagerEncodingFiltersMachines) {
  ResMgrMachine* m = record_of("exec-c.test");
  struct Case {
    unsigned flags;
    bool changed;
    int routed;
  } cases[] = {
      {ResMgrMachine::CONTACTED | ResMgrMachine::STARTD_REPORT_APPLIED, true, 1},
      {ResMgrMachine::CONTACTED | ResMgrMachine::STARTD_REPORT_APPLIED, false, 0},
      {ResMgrMachine::CONTACTED, true, 0},
      {ResMgrMachine::STARTD_REPORT_APPLIED, true, 0},
  };
  for (const Case& c : cases) {
    m->clearFlag(~0u);
    m->setFlag(c.flags);
    m->changeBits()->resetAllChangeBits();
    if (c.changed) m->set_cpus(m->get_cpus() + 1);
    EXPECT_EQ(m->enableRoute(), 1) << "other encodings route every machine";
    ResMgrMachine::CentralManagerEncoding as_for_cm(nullptr);
    EXPECT_EQ(m->enableRoute(), c.routed) << c.flags << " " << c.changed;
  }
  EXPECT_FALSE(ResMgrMachine::encodingForCentralManager());
}
