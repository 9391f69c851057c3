// The manager notices: what each notice class puts on the wire, how often it
// is tried, what it reports of the peer's version and when it lets the
// announcer go on; and, over a master played by a recording host, which
// masters and local daemons each announcement and forwarding tells, by the
// paths of the notice table (central manager, resource manager, region
// manager; old masters on the way; the simulator).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "CMnotifyRESDOut.h"
#include "CMnotifyRegMgrOut.h"
#include "CMnotifyStreamCommandOut.h"
#include "ManagerNotices.h"
#include "NoticeCommandOut.h"
#include "RESDnotifyRegMgrOut.h"
#include "RESDnotifyStreamCommandOut.h"
#include "RegMgrnotifyStreamCommandOut.h"
#include "RegionView.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "thread/FileDesc.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

// Two ends of a socket pair as transaction streams.
struct Pair {
  // Connects the two streams: what is written to out can be read from in, within one process and
  // without a network.
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    out = std::make_unique<CvStream>(new FileDesc(sv[0]));
    in = std::make_unique<CvStream>(new FileDesc(sv[1]));
  }
  // Separate owners, so that a test can close the reading end alone and make a send fail.
  std::unique_ptr<CvStream> out, in;
};

// Shared by the tests that run notices over sockets: the signal setting and the thread set-up are
// in place before each test body starts.
class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a socket whose other end is closed raises SIGPIPE, which ends the process by
    // default. Ignored, it becomes a failed write, which the case of the unreachable peer relies
    // on.
    signal(SIGPIPE, SIG_IGN);
    Thread::initialize();
  }
  void TearDown() override { Thread::loseControl(); }
};

// Runs each notice class through one end of a pair and reads the record back at the other. The
// three classes for candidates carry a measure or a region view as well, and the test shows that
// none of this goes on the wire: their records look like those of the plain notices.
TEST_F(NoticeTest, EachNoticeCarriesItsNumberAndTheManagerNameAlone) {
  auto measure = std::make_shared<VersionMeasure>();
  auto region = std::make_shared<RegionView>("east");
  struct Case {
    const char* what;
    NoticeCommandOut* notice;
    int number;
  } cases[] = {
      {"central manager", new CMnotifyStreamCommandOut("cm1.example"), CMnotifyCmd},
      {"resource manager", new RESDnotifyStreamCommandOut("cm1.example"), RESDnotifyCmd},
      {"region manager", new RegMgrnotifyStreamCommandOut("cm1.example"), RegMgrNotifyCmd},
      {"central manager to a resource-manager candidate",
       new CMnotifyRESDOut("cm1.example", measure, std::make_shared<NoticeCountdown>(1)), CMnotifyCmd},
      {"central manager to a region-manager candidate",
       new CMnotifyRegMgrOut("cm1.example", region, std::make_shared<NoticeCountdown>(1)), CMnotifyCmd},
      {"resource manager to a region-manager candidate",
       new RESDnotifyRegMgrOut("cm1.example", region, nullptr), RESDnotifyCmd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds bare pointers. Each one is put under a Ref here, which keeps the notice for
    // one pass of the loop.
    Ref<NoticeCommandOut> t(c.notice, nullptr);
    EXPECT_EQ(t->command(), c.number);
    Pair p;
    // The record is small enough to wait in the socket's buffer, so writing and reading can follow
    // each other on one thread.
    ASSERT_TRUE(t->executeCommand(p.out.get()));
    p.in->decode();
    // Starts at a value that no row expects, so a read that leaves it untouched cannot pass as a
    // match.
    int n = -1;
    string name;
    EXPECT_TRUE(p.in->route(n));
    EXPECT_EQ(n, c.number);
    EXPECT_TRUE(p.in->route(name));
    EXPECT_EQ(name, string("cm1.example"));
    int extra = 0;
    // This read has to come before skiprecord, while the stream is still inside the record. A
    // field added after the name would make it succeed and fail the test.
    EXPECT_FALSE(p.in->route(extra)) << "nothing follows the name in its record";
    EXPECT_TRUE(p.in->skiprecord());
  }
}

// A notice whose master is shutting down.
class ShutdownNotice : public CMnotifyStreamCommandOut {
 public:
  // The manager's name does not matter here, since this notice is never sent.
  ShutdownNotice() : CMnotifyStreamCommandOut("cm1") {}
  bool shutting = false;

 protected:
  // Replaces the question to the running master by a flag, so that the test can choose the answer
  // without a master.
  bool shuttingDown() override { return shutting; }
};

// Asks reInit what to do after each failed try. While running, the first failure gives RETRY and
// the second DEQUEUE; during a shutdown the first failure already gives DEQUEUE. The length of
// answers sets how many failures are played.
TEST_F(NoticeTest, ANoticeIsTriedTwiceAtMostAndNotAgainDuringAShutdown) {
  struct Case {
    const char* what;
    bool shutting;
    std::vector<int> answers;  // of reInit after each failed try
  } cases[] = {
      {"running: one retry", false, {OutboundTransAction::RETRY, OutboundTransAction::DEQUEUE}},
      {"shutting down: none", true, {OutboundTransAction::DEQUEUE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<ShutdownNotice> t(new ShutdownNotice, nullptr);
    t->shutting = c.shutting;
    std::vector<int> got;
    // reInit takes the number of tries made so far, which starts at 1, while the index starts at
    // 0.
    for (size_t i = 0; i < c.answers.size(); ++i) got.push_back(t->reInit(static_cast<int>(i) + 1));
    EXPECT_EQ(got, c.answers);
  }
}

// Each row sends one notice to a peer of a given version and looks at the shared measure
// afterwards. The measure keeps a minimum, except that -1 means not measured and gives way to the
// first report: -1 with 210 becomes 210, and 210 with 230 stays 210.
TEST_F(NoticeTest, OnlyASentNoticeReportsItsPeersVersionAndOnlyLowersIt) {
  struct Case {
    const char* what;
    int before;      // the measure before (-1: not measured)
    int peer;        // the peer master's version (-1: never learnt)
    bool reachable;  // the record gets through
    bool countdown;  // the notice carries a countdown (and so reports)
    int after;
  } cases[] = {
      {"an old master lowers an unmeasured value", -1, 210, true, true, 210},
      {"a newer master does not raise it", 210, 230, true, true, 210},
      {"a lower one lowers it", 225, 221, true, true, 221},
      {"a notice that did not get through reports nothing", -1, 210, false, true, -1},
      {"a notice without a countdown reports nothing", -1, 210, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto measure = std::make_shared<VersionMeasure>();
    // With -1 this leaves the new measure unmeasured, as the two rows that report nothing confirm.
    measure->lower(c.before);
    // Declared before the notice that points to it, so it is destroyed after it.
    Machine peer("rs1");
    peer.setVersion(c.peer);
    Ref<NoticeCommandOut> t(
        new CMnotifyRESDOut("cm1", measure, c.countdown ? std::make_shared<NoticeCountdown>(1) : nullptr),
        nullptr);
    // The version is read from the destination, so this has to be set before the notice runs.
    t->setDestination(&peer);
    Pair p;
    // Closes the reading end, so the write fails and the notice must not report.
    if (!c.reachable) p.in.reset();
    // The result is not checked, because one row expects the send to fail. What counts is the
    // effect on the measure.
    t->executeCommand(p.out.get());
    EXPECT_EQ(measure->value(), c.after);
  }
}

// The countdown falls when a notice is destroyed, not when it is sent: none of these three is ever
// executed. A notice that is dropped unsent therefore releases the announcer as well.
TEST_F(NoticeTest, TheAnnouncerGoesOnOnceEveryNoticeOfItsCountdownIsGone) {
  auto countdown = std::make_shared<NoticeCountdown>(3);
  auto measure = std::make_shared<VersionMeasure>();
  std::vector<Ref<NoticeCommandOut>> notices;
  // As many notices as the countdown was made for. With fewer, the wait would never end.
  for (int i = 0; i < 3; ++i) notices.emplace_back(new CMnotifyRESDOut("cm1", measure, countdown), nullptr);
  // wait() blocks, so it needs a thread of its own. The future's destructor joins that thread, and
  // as the future is declared after the countdown, the captured reference stays valid until then.
  auto waited = std::async(std::launch::async, [&] { countdown->wait(); });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(countdown->left(), 3 - i);
    // A wait of 0 ms only asks for the state. The announcer must still be held while one notice is
    // left, which is the case in the last pass with left() at 1.
    EXPECT_NE(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    notices[i].reset();
  }
  // The 60 seconds are an upper limit for a slow machine; the call returns as soon as the other
  // thread is done.
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(countdown->left(), 0);
  NoticeCountdown none(0);
  none.wait();  // a countdown of nothing does not wait
}

// The master as the notices see it: the configuration of NoticeFanOutTest,
// queues that record each notice (and run it against a peer of the version
// configured for its host, so that it reports that version), region
// threads run at once.
struct Sent {
  std::string to;  // a host's master, or "local startd" ...
  int number;
  std::string manager;
  // Whether the notice feeds the peer's version back into a measure, as reportsVersion() tells it.
  bool reports;
  // Needed by EXPECT_EQ on vectors of Sent. All four fields count, so the same message with and
  // without a report differ.
  bool operator==(const Sent& o) const {
    return to == o.to && number == o.number && manager == o.manager && reports == o.reports;
  }
};
// Used by the test library to print the entries when two lists differ.
std::ostream& operator<<(std::ostream& o, const Sent& s) {
  return o << "{" << s.to << " " << s.number << " " << s.manager << (s.reports ? " reports" : "") << "}";
}

// Stands in for the master under ManagerNotices. The public fields are the situation, which a test
// sets before it announces; sent is the outcome, in the order of the calls. Nothing is really
// queued or run in the background, so sent is complete when announce() or forward() returns.
class RecordingHost : public NoticeHost {
 public:
  NoticeFanOut::Input in;
  // The managers that a forwarding names: a master at rs0 that forwards the central manager's
  // notice still sends "cm0".
  std::map<RoleKind, std::string> last = {
      {RoleKind::CM, "cm0"}, {RoleKind::RESD, "rs0"}, {RoleKind::REGMGR, "e0"}};
  // A role that a test does not set reads as 0, since operator[] adds it with that value. The
  // tests set 2 for a role this master holds.
  std::map<RoleKind, int> state;
  std::vector<Local> running = {kStartd, kSchedd};
  std::map<std::string, int> versions;  // of other masters; default the current one
  bool simulating = false;
  std::vector<Sent> sent;
  // How many holds on the daemon records are open. It must be above 0 whenever runsHere is asked
  // and back at 0 after an announcement.
  int holds = 0;

  NoticeFanOut::Input fanOutInput() override { return in; }
  bool sameMachine(const std::string& a, const std::string& b) override {
    return a.substr(0, a.find('.')) == b.substr(0, b.find('.'));
  }
  std::string lastKnown(RoleKind k) override { return last[k]; }
  int roleState(RoleKind k) override { return state[k]; }
  bool runsHere(Local d) override {
    EXPECT_GT(holds, 0) << "the daemon records are read under their lock";
    for (Local l : running)
      if (l == d) return true;
    return false;
  }
  void holdDaemonRecords(bool hold) override { holds += hold ? 1 : -1; }
  // Records the notice, then really executes it against a peer of the host's version, because a
  // report is made by executing and not by queueing. With versions["rs1"] at 210, a notice to rs1
  // that carries a countdown brings its measure down to 210.
  int queueMasterOf(const std::string& host, NoticeCommandOut* t) override {
    sent.push_back({host, t->command(), t->manager().c_str(), t->reportsVersion()});
    Machine peer(host.c_str());
    // A host that is not in the map counts as current, which is 230 in these tests.
    peer.setVersion(versions.count(host) ? versions[host] : 230);
    t->setDestination(&peer);
    // Nobody reads the other end, but it has to stay open until the notice has run, or the send
    // would fail and nothing be reported.
    Pair p;
    t->executeCommand(p.out.get());
    // The peer is a local variable, so the notice must not keep pointing to it after the return.
    t->setDestination(nullptr);
    // The announcer waits on the countdown in this same thread, so a notice that was kept here
    // would block it for good.
    return 0;  // dropped by the caller: its countdown hold goes with it
  }
  int queueLocal(Local d, NoticeCommandOut* t) override {
    // Indexed by the value of Local, so the order has to follow that enumeration: execution
    // daemon, scheduler, resource manager, region manager.
    static const char* const names[] = {"local startd", "local schedd", "local resmgr", "local regmgr"};
    // Local notices are recorded but not executed; the expected lists have none that reports a
    // version.
    sent.push_back({names[d], t->command(), t->manager().c_str(), t->reportsVersion()});
    return 0;
  }
  bool simulator() override { return simulating; }
  int startThread(void (*entry)(void*, void*), void* a, void* b, const char*) override {
    // Runs the region's work inline instead of in a thread. This fixes the order of sent, so that
    // whole lists can be compared.
    entry(a, b);
    return 1;
  }
};

// The cluster of the fan-out tests with two differences: cm0 is listed by its short name, and no
// machine is without a region. The indexes my_cm and my_resd stay at their defaults, also in the
// cases that change self.
NoticeFanOut::Input cluster() {
  NoticeFanOut::Input in;
  in.self = "cm0";
  in.cm_list = {"cm0", "cm1", "rs1"};
  in.resd_list = {"rs0", "rs1"};
  in.machines = {{"cm0", "east"}, {"cm1", "east"}, {"rs0", "west"}, {"rs1", "west"}, {"e0", "east"},
                 {"e1", "east"},  {"e2", "east"},  {"w0", "west"},  {"w1", "west"}};
  in.regions = {{"east", {"e0", "e1", "cm1"}}, {"west", {"w0", "rs0"}}};
  in.my_region = "east";
  in.regmgr_list = {"e0", "e1", "cm1"};
  return in;
}

// Builds the expected entries for one step of a path: the same number, manager and report flag for
// each host, in the order given.
std::vector<Sent> to_masters(std::initializer_list<const char*> hosts, int number, const char* manager,
                             bool reports = false) {
  std::vector<Sent> out;
  for (const char* h : hosts) out.push_back({h, number, manager, reports});
  return out;
}
// Joins the steps of a path. The order of the operands matters, because the lists are compared
// element by element.
std::vector<Sent> operator+(std::vector<Sent> a, const std::vector<Sent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// What the default daemons of RecordingHost get from the central manager. A case that changes
// running cannot use it.
const std::vector<Sent> kLocalCM = {{"local startd", CMnotifyCmd, "cm0", false},
                                    {"local schedd", CMnotifyCmd, "cm0", false}};

// One master's situation, the call made in it, the full ordered list of what is sent and the
// measured version afterwards. A null setup keeps the plain cluster, where this machine is cm0 and
// holds no other role.
struct PathCase {
  const char* what;
  std::function<void(RecordingHost&)> setup;
  std::function<void(ManagerNotices&)> run;
  std::vector<Sent> want;
  // Stays at -1 on the paths that send no report from a resource-manager master.
  int oldest_resd;  // after
};

// The order is part of what is checked. In the central manager's path the candidates that report
// come first, since their oldest version decides whether the announcer tells the rest itself: at
// 230 it stops after the local daemons, at 210 it goes on to e0, e1, e2, w0 and w1.
TEST_F(NoticeTest, EachAnnouncementTellsTheMachinesOfItsPath) {
  const std::vector<PathCase> cases = {
      {"the central manager: resource-manager candidates with a report, then lower candidates, then "
       "the local daemons; the masters it relies on forward",
       nullptr, [](ManagerNotices& n) { n.announce(RoleKind::CM); },
       to_masters({"rs0", "rs1"}, CMnotifyCmd, "cm0", true) + to_masters({"cm1"}, CMnotifyCmd, "cm0") +
           kLocalCM,
       230},
      {"an old resource-manager master: the announcer tells every machine but both lists itself",
       [](RecordingHost& h) { h.versions["rs1"] = 210; }, [](ManagerNotices& n) { n.announce(RoleKind::CM); },
       to_masters({"rs0", "rs1"}, CMnotifyCmd, "cm0", true) + to_masters({"cm1"}, CMnotifyCmd, "cm0") +
           kLocalCM + to_masters({"e0", "e1", "e2", "w0", "w1"}, CMnotifyCmd, "cm0"),
       210},
      {"a resource-manager list of the announcer alone measures its own version",
       [](RecordingHost& h) { h.in.resd_list = {"cm0"}; },
       [](ManagerNotices& n) { n.announce(RoleKind::CM); },
       to_masters({"cm1", "rs1"}, CMnotifyCmd, "cm0") + kLocalCM, 230},
      {"the simulator tells the candidates and the local daemons only",
       [](RecordingHost& h) {
         h.simulating = true;
         // The version that makes a real master tell all the others directly. Under the simulator
         // it is still measured, but no direct notices follow.
         h.versions["rs1"] = 210;
       },
       [](ManagerNotices& n) { n.announce(RoleKind::CM); },
       to_masters({"rs0", "rs1"}, CMnotifyCmd, "cm0", true) + to_masters({"cm1"}, CMnotifyCmd, "cm0") +
           kLocalCM,
       210},
      {"the resource manager's holder forwards to every region's managers but both lists, with a report",
       [](RecordingHost& h) {
         // East yields e0 and e1, because cm1 is on the central-manager list; west yields w0,
         // because rs0 is on the resource-manager list. w1 is not told, as this master does not
         // hold the region-manager role and w0 is current.
         h.in.self = "rs0";
         h.in.my_region = "west";
         h.state[RoleKind::RESD] = 2;
       },
       [](ManagerNotices& n) { n.forward(RoleKind::CM); },
       to_masters({"e0", "e1"}, CMnotifyCmd, "cm0", true) + to_masters({"w0"}, CMnotifyCmd, "cm0", true), -1},
      {"a holder of both the resource-manager and the region-manager roles also tells its region",
       [](RecordingHost& h) {
         // Still at cm0 in east. w0 is old and would not forward, so w1 is told directly, without
         // a report. e2 follows because this master also holds the region-manager role for east.
         h.state[RoleKind::RESD] = 2;
         h.state[RoleKind::REGMGR] = 2;
         h.versions["w0"] = 210;
       },
       [](ManagerNotices& n) { n.forward(RoleKind::CM); },
       to_masters({"e0", "e1"}, CMnotifyCmd, "cm0", true) + to_masters({"w0"}, CMnotifyCmd, "cm0", true) +
           to_masters({"w1"}, CMnotifyCmd, "cm0") + to_masters({"e2"}, CMnotifyCmd, "cm0"),
       -1},
      {"a resource-manager holder in no region tells every machine but both lists",
       [](RecordingHost& h) {
         // Without a region of its own the holder does not go through the regions' managers. It
         // tells e0, e1, e2, w0 and w1 itself, and so no report is asked for.
         h.in.my_region = "";
         h.state[RoleKind::RESD] = 2;
       },
       [](ManagerNotices& n) { n.forward(RoleKind::CM); },
       to_masters({"e0", "e1", "e2", "w0", "w1"}, CMnotifyCmd, "cm0"), -1},
      {"a master without another role forwards nothing",
       nullptr,
       [](ManagerNotices& n) { n.forward(RoleKind::CM); },
       {},
       -1},
      {"the resource manager: lower candidates, local daemons, each region's managers but the "
       "resource-manager list, then its own region when it holds it",
       [](RecordingHost& h) {
         // A resource manager's notice leaves out only its own list, so cm1 is told as a manager
         // of east. In west w0 is told first, and then w1 as the one machine that is on neither
         // list.
         h.in.self = "rs0";
         h.in.my_region = "west";
         // Has to match the managers of west, now that this machine is there; the list from
         // cluster() is that of east.
         h.in.regmgr_list = {"w0", "rs0"};
         h.state[RoleKind::REGMGR] = 2;
         h.running.push_back(NoticeHost::kRegionManager);
       },
       [](ManagerNotices& n) { n.announce(RoleKind::RESD); },
       to_masters({"rs1"}, RESDnotifyCmd, "rs0") +
           std::vector<Sent>{{"local startd", RESDnotifyCmd, "rs0", false},
                             {"local schedd", RESDnotifyCmd, "rs0", false},
                             {"local regmgr", RESDnotifyCmd, "rs0", false}} +
           to_masters({"e0", "e1", "cm1"}, RESDnotifyCmd, "rs0", true) +
           to_masters({"w0"}, RESDnotifyCmd, "rs0", true) + to_masters({"w1"}, RESDnotifyCmd, "rs0"),
       -1},
      {"the resource manager in no region tells every machine but its list",
       [](RecordingHost& h) {
         // Nine machines less rs0 and rs1 leave seven. The central-manager nodes cm0 and cm1 are
         // among them, and with no daemon running there are no local notices.
         h.in.self = "rs0";
         h.in.my_region = "";
         h.running = {};
       },
       [](ManagerNotices& n) { n.announce(RoleKind::RESD); },
       to_masters({"rs1"}, RESDnotifyCmd, "rs0") +
           to_masters({"cm0", "cm1", "e0", "e1", "e2", "w0", "w1"}, RESDnotifyCmd, "rs0"),
       -1},
      {"the region manager: lower candidates, the local execution daemon, its region but its list",
       [](RecordingHost& h) {
         h.in.self = "e0";
         // Three daemons run here, but a region manager's notice goes to the execution daemon
         // alone. The other two are there to show that they are passed over.
         h.running = {NoticeHost::kStartd, NoticeHost::kSchedd, NoticeHost::kResourceManager};
       },
       [](ManagerNotices& n) { n.announce(RoleKind::REGMGR); },
       to_masters({"e1", "cm1"}, RegMgrNotifyCmd, "e0") +
           std::vector<Sent>{{"local startd", RegMgrNotifyCmd, "e0", false}} +
           to_masters({"cm0", "e2"}, RegMgrNotifyCmd, "e0"),
       -1},
      {"a holder's answer to a request goes to the requester's master alone",
       nullptr,
       [](ManagerNotices& n) { n.tellMaster(RoleKind::RESD, "w1", "rs1"); },
       {{"w1", RESDnotifyCmd, "rs1", false}},
       -1},
      {"the local notices of the central manager reach the resource manager run here",
       [](RecordingHost& h) { h.running = {NoticeHost::kResourceManager}; },
       [](ManagerNotices& n) { n.sendLocal(RoleKind::CM); },
       {{"local resmgr", CMnotifyCmd, "cm0", false}},
       -1},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host and a new ManagerNotices for each case, since measured versions last as long as
    // the ManagerNotices object.
    RecordingHost h;
    h.in = cluster();
    if (c.setup) c.setup(h);
    ManagerNotices n(h);
    c.run(n);
    EXPECT_EQ(h.sent, c.want);
    EXPECT_EQ(n.oldestRESDVersion(), c.oldest_resd);
    // Each path has to release the daemon records as often as it took them.
    EXPECT_EQ(h.holds, 0);
  }
}

// The first half announces twice with one ManagerNotices, the second half uses a separate host to
// look at the measures kept for each region.
TEST_F(NoticeTest, VersionsAreMeasuredOncePerMasterLife) {
  RecordingHost h;
  h.in = cluster();
  h.versions["rs1"] = 210;
  ManagerNotices n(h);
  n.announce(RoleKind::CM);
  ASSERT_EQ(n.oldestRESDVersion(), 210);
  h.sent.clear();
  // From here rs1 answers as 230. The second announcement still works with 210, because it sends
  // its notices without a report and the measure is not touched.
  h.versions.clear();
  n.announce(RoleKind::CM);
  // No report this time, and the old value still sends the notices directly.
  EXPECT_EQ(h.sent, to_masters({"rs0", "rs1"}, CMnotifyCmd, "cm0") + to_masters({"cm1"}, CMnotifyCmd, "cm0") +
                        kLocalCM + to_masters({"e0", "e1", "e2", "w0", "w1"}, CMnotifyCmd, "cm0"));
  EXPECT_EQ(n.oldestRESDVersion(), 210);

  // A region whose managers are all resource-manager candidates gets no
  // notice; the resource manager's announcement gives it this version.
  RecordingHost r;
  r.in = cluster();
  r.in.self = "rs0";
  r.in.my_region = "west";
  // Both managers of south are on the resource-manager list, so leaving that list out empties the
  // region's set of receivers.
  r.in.regions.push_back({"south", {"rs0", "rs1"}});
  // No local daemons, as only the versions of the masters matter here.
  r.running = {};
  ManagerNotices rn(r);
  rn.announce(RoleKind::RESD);
  EXPECT_EQ(rn.oldestRegMgrVersion("south"), 230);
  EXPECT_EQ(rn.oldestRegMgrVersion("east"), 230) << "measured through its managers' masters";
}

}  // namespace
