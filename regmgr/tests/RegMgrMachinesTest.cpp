// The region's execution daemons as the region manager sees them: who may
// send updates (20), orderly ends (27) and energy requests (249), what an
// update does to the machine record, the forward (228) of what changed after a
// quiet tick, and the monitor's down declaration of a silent daemon with its
// RAS record.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ForwardStartdInfoOutboundTransaction.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "RegMgrDaemon.h"
#include "RegMgrMachine.h"
#include "StartdInfoInboundTransaction.h"
#include "StartdShutdownCommand.h"
#include "config/CvMachineGroup.h"
#include "config/tests/ConfigTestSupport.h"
#include "config/tests/MachineRecordDatum.h"
#include "fwork/AllCommands.h"
#include "fwork/RASModule.h"
#include "net/CvRouteDaemon.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"
#include "util/testing/FileText.h"
#include "util/testing/TempDir.h"

namespace {

// The datum of 20 in its record: the instance, then the machine's changed
// fields.
std::string update_record(CvMachine& m) {
  // The raw pointer is kept because the finished bytes are read from it after the stream has
  // written them, while the stream still exists.
  auto* inner = new BufferFileDesc;
  CvStream buf(inner);
  buf.encode();
  // The inner buffer is a complete record with its own mark. The outer stream then carries all of
  // it as one counted byte string, so a reader has two layers to unpack.
  EXPECT_TRUE(put_machine_group_instance(buf, 2) && put_machine_record(buf, m, false) && buf.endofrecord(1));
  std::string datum = inner->bytes();
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  char* p = datum.data();
  int len = static_cast<int>(datum.size());
  EXPECT_TRUE(s.route_bytes(p, len) && s.endofrecord(1));
  return out->bytes();
}

// A record with nothing in it: the whole request for commands 27 and 249, and an update whose
// datum is missing.
std::string empty_record() {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(s.endofrecord(1));
  return out->bytes();
}

// Just the two flags vary. Address and host are fixed, so updates for exec3.test below also go out
// under this identity.
PeerIdentity daemon_identity(bool authenticated, bool daemon) {
  PeerIdentity id;
  id.authenticated = authenticated;
  id.cluster_daemon = daemon;
  id.address = "192.0.2.10";
  id.host = "exec1.test";
  return id;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The daemon d is built with each fixture, before any machine is looked up, so the registry makes
// RegMgrMachine records. Pointers from machine() are borrowed from the registry and must not be
// used after clearRegistry().
class RegMgrMachinesTest : public ::testing::Test {
 protected:
  void SetUp() override { Thread::initialize(); }
  void TearDown() override {
    Machine::clearRegistry();
    config_test::forget_reads();
  }
  // A machine record of the configuration now in force, in group.
  RegMgrMachine* machine(const char* name, const char* group = "g1") {
    // The lookup hands back a reference that is released at once; the pointer stays good for as
    // long as the registry holds the machine.
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");  // the registry keeps its own
    auto* rm = dynamic_cast<RegMgrMachine*>(m);
    // A count equal to the global one marks the machine as named by the current configuration.
    // Tests set it one lower to play a machine that the configuration has dropped.
    rm->set_config_count(CvConfig::global_config_count);
    rm->set_string(CV_VarMachineMachineGroup, string(group));
    return rm;
  }
  CvMachineGroup* group(const char* name, const char* region) {
    CvMachineGroup* g = CvMachineGroup::add_machine_group(string(name));
    // The group's write lock is held from here to the return, so the region is set under it.
    TracedLock l(g->group_lock, TracedLock::WRITE, "test", __LINE__, g->lock_label.c_str());
    g->set_region(string(region));
    return g;
  }
  // Runs t for machine m on a stream over request as the command loop does.
  template <class T>
  int run(T& t, RegMgrMachine* m, const std::string& request, int code, const PeerIdentity* who) {
    // The filter must run after the stream, machine and peer are set, since it judges the request
    // by them. A result of 0 means it refused and do_command() never ran; 1 means just that the
    // command ran, not that it succeeded.
    CvStream s(new BufferFileDesc(request));
    s.decode();
    s.routeFlag(make_route_flag(CV_XactStartd, CV_XactRegMgr, code));
    t.setStream(&s);
    t.setMachine(m);
    t.setPeerIdentity(who);
    if (t.commandFilter()) return 0;
    t.do_command();
    return 1;
  }
  // Gives -1 when the filter refuses, otherwise the transaction's status: 0 for a record that was
  // not applied, 1 for one that was.
  int update(RegMgrMachine* m, CvMachine& sent) {
    PeerIdentity who = daemon_identity(true, true);
    StartdInfoInboundTransaction t;
    return run(t, m, update_record(sent), StartdInfoTransaction, &who) ? t.getStatus() : -1;
  }
  // Building a body has a side effect: it clears the change marks of what it carries, so a second
  // call in a row gives a different result.
  std::string forwardBody() {
    std::string bytes;
    EXPECT_TRUE(ForwardStartdInfoOutboundTransaction::bufferMachineGroups(bytes, nullptr, string("north")));
    return bytes;
  }
  RegMgrDaemon d;
};

}  // namespace

TEST_F(RegMgrMachinesTest, UpdatesEndsAndEnergyRequestsAreTakenOnlyFromConfiguredClusterDaemons) {
  struct Case {
    const char* what;
    bool has_peer;
    PeerIdentity id;
    bool current;
    bool taken;
  } cases[] = {
      {"no identity", false, PeerIdentity(), true, false},
      {"unauthenticated", true, daemon_identity(false, true), true, false},
      {"a user", true, daemon_identity(true, false), true, false},
      {"a daemon of a machine the configuration does not name", true, daemon_identity(true, true), false,
       false},
      {"a daemon of a configured machine", true, daemon_identity(true, true), true, true},
  };
  group("g1", "north");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegMgrMachine* m = machine("exec1.test");
    // One behind the global count, so an otherwise acceptable daemon is refused for its machine
    // alone.
    if (!c.current) m->set_config_count(CvConfig::global_config_count - 1);
    CvMachine sent("exec1.test");
    // A separate object plays the sender's copy. Setting the state marks it as changed, which is
    // what puts it in a record of changed fields.
    sent.set_startd_state(string("Idle"));
    // A new capture for each case keeps an earlier case's refusal from satisfying this one's
    // checks.
    CaptureLog log(D_ALWAYS);
    StartdInfoInboundTransaction info;
    EXPECT_EQ(run(info, m, update_record(sent), StartdInfoTransaction, c.has_peer ? &c.id : nullptr),
              c.taken);
    EXPECT_EQ(contains(log.text(), "refusing transaction 20 from"), !c.taken) << log.text();
    EXPECT_EQ((m->flags() & RegMgrMachine::STARTD_AVAILABLE) != 0, c.taken);
    StartdShutdownCommand end;
    EXPECT_EQ(run(end, m, empty_record(), StartdShutdownCmd, c.has_peer ? &c.id : nullptr), c.taken);
    EXPECT_EQ(contains(log.text(), "refusing transaction 27 from"), !c.taken) << log.text();
    // The update before this said Idle, so Down can come only from the shutdown command having
    // run.
    EXPECT_EQ(m->get_startd_state() == "Down", c.taken);
    GetEnergyCoEfficientsCommand ask;
    EXPECT_EQ(run(ask, m, empty_record(), GetEnergyCoEfficientsCmd, c.has_peer ? &c.id : nullptr), c.taken);
    EXPECT_EQ(contains(log.text(), "refusing transaction 249 from"), !c.taken) << log.text();
    // Drops the record so that the next case starts with no flags and no state left over; m is
    // dangling from here on.
    Machine::clearRegistry();
  }
}

TEST_F(RegMgrMachinesTest, AnUnreadableUpdateChangesNothing) {
  RegMgrMachine* m = machine("exec1.test");
  PeerIdentity who = daemon_identity(true, true);
  std::string whole = update_record(*m);
  // The second request's mark announces 8 bytes: a datum length of 0x40, or 64, and then just the
  // 4 bytes "ab12". The explicit 12 is needed because the literal holds zero bytes that would
  // otherwise end the string.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"an empty record", empty_record()},
      {"a datum longer than its record", std::string("\x80\0\0\x08\0\0\0\x40"
                                                     "ab12",
                                                     12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log(D_ALWAYS);
    StartdInfoInboundTransaction t;
    // The sender is acceptable, so the filter lets the command run and the failure shows in the
    // status instead.
    EXPECT_EQ(run(t, m, c.request, StartdInfoTransaction, &who), 1);
    EXPECT_FALSE(t.getStatus());
    EXPECT_TRUE(contains(log.text(), "Cannot receive context buffer from startd at exec1.test"))
        << log.text();
    // Neither the availability flags, the time stamp nor the pending forward may move, or a
    // garbled update would pass for a sign of life.
    EXPECT_EQ(m->flags(), 0u);
    EXPECT_EQ(m->get_time_stamp(), 0);
    EXPECT_EQ(d._need_update.load(), 0);
  }
}

TEST_F(RegMgrMachinesTest, AnUpdateAboutAnotherMachineIsRefused) {
  group("g1", "north");
  RegMgrMachine* m = machine("exec1.test");
  CvMachine other("exec9.test");
  other.set_startd_state(string("Idle"));
  // The record carries changed fields alone, so the name is marked by hand to make sure that
  // exec9.test reaches the region manager.
  other.changeBits()->setChangeBit(CV_VarMachineName);
  CaptureLog log(D_ALWAYS);
  // 0 and not -1: the peer passes the filter, and the refusal comes once the record's name is
  // read.
  EXPECT_EQ(update(m, other), 0);
  EXPECT_TRUE(contains(log.text(),
                       "refusing the machine record of exec9.test from the execution daemon on exec1.test"))
      << log.text();
  EXPECT_EQ(m->flags(), 0u);
  EXPECT_STREQ(m->name(), "exec1.test");
  EXPECT_EQ(d._need_update.load(), 0);
}

TEST_F(RegMgrMachinesTest, AGoodUpdateMakesTheDaemonAvailableAndAForwardDue) {
  group("g1", "north");
  RegMgrMachine* m = machine("exec1.test");
  CvMachine sent("exec1.test");
  sent.set_startd_state(string("Idle"));
  sent.set_cpus(4);
  CaptureLog log(D_ALWAYS);
  ASSERT_EQ(update(m, sent), 1);
  // Compared for equality, so a further flag set by mistake would fail here too.
  EXPECT_EQ(m->flags(), unsigned{RegMgrMachine::STARTD_AVAILABLE | RegMgrMachine::REPORTED |
                                 RegMgrMachine::REPORT_APPLIED});
  EXPECT_EQ(m->get_cpus(), 4);
  // The stamp is taken from the clock during the update; five seconds of slack allow for a slow
  // run.
  EXPECT_GE(m->get_time_stamp(), static_cast<int>(time(nullptr)) - 5);
  EXPECT_TRUE(contains(log.text(), "Marking startd available in machine object for exec1.test"))
      << log.text();
  // A forward is waiting but no quiet tick has passed yet, so the next tick does not send it.
  EXPECT_EQ(d._need_update.load(), 1);
  EXPECT_EQ(d._can_update.load(), 0);
}

TEST_F(RegMgrMachinesTest, UpdatesGoOutTogetherAfterAQuietTick) {
  const char* forwarded = "Forwarding startd update info to resource manager daemon.";
  CaptureLog log(D_TRANSACTION);
  // Counts over the whole log so far, so the expected numbers below are running totals: 0, 1, then
  // 2.
  auto forwards = [&] {
    size_t n = 0;
    for (size_t at = log.text().find(forwarded); at != std::string::npos;
         at = log.text().find(forwarded, at + 1))
      ++n;
    return n;
  };
  d.forwardTick();
  d.forwardTick();
  EXPECT_EQ(forwards(), 0u) << "nothing waits";
  // Two updates half a tick apart: the tick between them finds the first
  // waiting, the second puts it off again.
  d.startdUpdated(false);
  d.forwardTick();
  d.startdUpdated(false);
  d.forwardTick();  // the tick of the second update
  EXPECT_EQ(forwards(), 0u);
  d.forwardTick();  // the second tick after it: quiet
  EXPECT_EQ(forwards(), 1u) << "one forward for both updates";
  d.forwardTick();
  d.forwardTick();
  EXPECT_EQ(forwards(), 1u);
  // This goes out on the very next tick, where an update through startdUpdated() needs two.
  d.updateDue(false);  // an orderly end waits for no quiet tick
  d.forwardTick();
  EXPECT_EQ(forwards(), 2u);
}

TEST_F(RegMgrMachinesTest, TheForwardCarriesTheRegionsChangedReportingMachinesThenEnd) {
  group("g1", "north");
  group("g2", "south");
  RegMgrMachine* reported = machine("exec1.test");
  machine("exec2.test");  // in the group, never reported
  CvMachine sent("exec1.test");
  sent.set_startd_state(string("Idle"));
  ASSERT_EQ(update(reported, sent), 1);
  CvMachine other("exec3.test");
  other.set_startd_state(string("Busy"));
  // This machine has reported and changed just like exec1.test, so its region alone can keep it
  // out of the body.
  ASSERT_EQ(update(machine("exec3.test", "g2"), other), 1);
  std::string body = forwardBody();
  // The group's name, an XDR string, opens the body; "END" closes it.
  ASSERT_GE(body.size(), 12u);
  // The first 4 bytes are skipped as the record mark. The string is its length, 2, then "g1" and
  // two zero bytes that pad it to a multiple of four; "END" has length 3 and one byte of padding.
  EXPECT_EQ(body.substr(4, 8), std::string("\0\0\0\x02g1\0\0", 8));
  EXPECT_EQ(body.substr(body.size() - 8), std::string("\0\0\0\x03"
                                                      "END\0",
                                                      8));
  EXPECT_TRUE(contains(body, "exec1.test"));
  EXPECT_TRUE(contains(body, "Idle"));
  EXPECT_FALSE(contains(body, "exec2.test")) << "a machine that never reported stays out";
  EXPECT_FALSE(contains(body, "g2")) << "another region's group stays out";
  EXPECT_FALSE(contains(body, "exec3.test"));
  // The forward cleared what it carried; an orderly end shows next.
  std::string again = forwardBody();
  EXPECT_FALSE(contains(again, "exec1.test"));
  PeerIdentity who = daemon_identity(true, true);
  StartdShutdownCommand end;
  ASSERT_EQ(run(end, reported, empty_record(), StartdShutdownCmd, &who), 1);
  EXPECT_EQ(d._need_update.load(), 1);
  std::string down = forwardBody();
  EXPECT_TRUE(contains(down, "exec1.test"));
  EXPECT_TRUE(contains(down, "Down"));
  // A failed try marks everything again.
  d.refreshStartdInfo();
  // exec1.test is back although nothing new was reported, while exec2.test stays out because
  // marking does not make it a reporting machine.
  std::string refreshed = forwardBody();
  EXPECT_TRUE(contains(refreshed, "exec1.test"));
  EXPECT_FALSE(contains(refreshed, "exec2.test"));
}

TEST_F(RegMgrMachinesTest, ASilentDaemonIsDeclaredDownOnceWithARasRecord) {
  TempDir dir("regmgrras");
  std::string path = dir.file("RegionMgr.RAS");
  RASModule ras(path.c_str(), 10, 1000, "", "python", "w");
  ASSERT_EQ(ras.processTraceFlags(""), 0);
  // The default is a bare pointer to a local object, so it is set back to null before ras goes out
  // of scope.
  RASModule::setDefRASModule(&ras);
  group("g1", "north");
  RegMgrMachine* m = machine("exec1.test");
  CvMachine sent("exec1.test");
  sent.set_startd_state(string("Idle"));
  ASSERT_EQ(update(m, sent), 1);
  // The monitor is given the current time as an argument, so silence is played by adding to this
  // stamp instead of waiting.
  int stamp = m->get_time_stamp();
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(d.monitor_machines(300, stamp + 300), 0) << "exactly one interval is not yet silence";
  EXPECT_EQ(d.monitor_machines(300, stamp + 301), 1);
  EXPECT_TRUE(contains(log.text(), "Startd on machine exec1.test is down")) << log.text();
  EXPECT_FALSE(m->flags() & RegMgrMachine::STARTD_AVAILABLE);
  EXPECT_EQ(m->get_startd_state(), "Down");
  // The first declaration cleared the available flag, and a machine without it is passed over
  // however long it stays silent.
  EXPECT_EQ(d.monitor_machines(300, stamp + 700), 0) << "declared down once";
  // The records are read back from the file, so they must be written out first.
  ras.flush();
  std::string records = read_file(path);
  EXPECT_TRUE(contains(records, "CV001001")) << records;
  EXPECT_TRUE(contains(records, "Corva_startd on machine exec1.test is down.")) << records;
  // First and last match at the same place means one occurrence. Both would also agree on no
  // match, which the check for CV001001 above rules out.
  EXPECT_EQ(records.find("CV001001"), records.rfind("CV001001")) << "one record";

  // The next update makes it available again.
  sent.changeBits()->resetAllChangeBits();
  sent.set_startd_state(string("Busy"));
  ASSERT_EQ(update(m, sent), 1);
  // The capture began after the first update, so this message can come only from the second.
  EXPECT_TRUE(contains(log.text(), "Marking startd available in machine object for exec1.test"));
  // A machine the configuration no longer names is never declared down.
  m->set_config_count(CvConfig::global_config_count - 1);
  // The daemon is available again and 301 seconds exceed the interval, so the outdated
  // configuration count is what keeps this at 0.
  EXPECT_EQ(d.monitor_machines(300, m->get_time_stamp() + 301), 0);
  RASModule::setDefRASModule(nullptr);
}
