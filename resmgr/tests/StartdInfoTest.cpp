// Execution-daemon reports merged into the resource manager's machine
// record (the full record, then changed fields only), the peer check on
// whose record a report is, and the monitor's time-out of a silent daemon.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "config/CvMachine.h"
#include "config/CvRunpolicy.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "StartdInfoInboundTransaction.h"
#include "config/tests/MachineRecordDatum.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {
// The datum of 20: the instance, then the machine, in full or with only its
// changed fields.
std::string report(CvMachine& m, bool full, int instance_fields = 2) {
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.encode();
  // The order is that of the wire: instance, machine, end of record. The chain stops at the first
  // part that fails, and the expectation below reports it.
  bool ok = put_machine_group_instance(buf, instance_fields) && put_machine_record(buf, m, full) && buf.endofrecord(1);
  EXPECT_TRUE(ok);
  return out->bytes();
}

// Plays the bytes into the record as if they had just arrived, and answers what the merge answers:
// nonzero when the report was applied.
int deliver(ResMgrMachine* m, const std::string& bytes) {
  CvStream s(new BufferFileDesc(bytes));
  s.decode();
  return m->startdInfo(s);
}

// The registry is emptied after each test, so names such as exec2.test can be used again and start
// with a fresh record.
struct StartdInfoFixture : ::testing::Test {
  void SetUp() override { Thread::initialize(); }
  void TearDown() override { Machine::clearRegistry(); }
  // Returns a plain pointer that stays valid until the teardown clears the registry. It is null if
  // the registry made a machine of another type.
  ResMgrMachine* record(const char* name) {
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");  // the registry keeps its own
    return dynamic_cast<ResMgrMachine*>(m);
  }
  ResMgrDaemon d;
};
}  // namespace

TEST_F(StartdInfoFixture, FullRecordThenChangedFieldsOnlyMerge) {
  ResMgrMachine* rm = record("exec1.test");
  ASSERT_NE(rm, nullptr);
  CvMachine sender("exec1.test");
  sender.set_startd_state(string("Idle"));
  sender.set_cpus(8);
  sender.set_opsys(string("Linux"));
  sender.set_startd_configtime(100);
  ASSERT_TRUE(deliver(rm, report(sender, true)));
  EXPECT_STREQ(rm->get_startd_state().c_str(), "Idle");
  EXPECT_EQ(rm->get_cpus(), 8);
  EXPECT_TRUE(rm->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_TRUE(rm->flags() & ResMgrMachine::STARTD_REPORT_APPLIED);
  // The stamp is taken from the clock during the merge; five seconds allow for a slow run.
  EXPECT_GE(rm->get_time_stamp(), static_cast<int>(time(nullptr)) - 5);

  // The next record carries the state and what changed; the rest stays.
  sender.changeBits()->resetAllChangeBits();
  // Set after the change bits were cleared, since setting a field is what marks it for the next
  // report. In the other order the report would go without the state.
  sender.set_startd_state(string("Busy"));
  sender.set_load_average(1.5);
  ASSERT_TRUE(deliver(rm, report(sender, false)));
  EXPECT_STREQ(rm->get_startd_state().c_str(), "Busy");
  EXPECT_DOUBLE_EQ(rm->get_load_average(), 1.5);
  // The second report did not carry the processors, so the 8 of the first one must survive the
  // merge.
  EXPECT_EQ(rm->get_cpus(), 8);
  EXPECT_STREQ(rm->get_opsys().c_str(), "Linux");

  // A record saying "Down" takes the execution daemon down.
  sender.changeBits()->resetAllChangeBits();
  sender.set_startd_state(string("Down"));
  ASSERT_TRUE(deliver(rm, report(sender, false)));
  EXPECT_FALSE(rm->flags() & ResMgrMachine::STARTD_UP);
}

// The scheduling daemon of the machine routes its whole copy of the record,
// in which the execution daemon's fields are its own stale or empty ones:
// only the scheduling daemon's figures are taken from it.
TEST_F(StartdInfoFixture, ASchedulingDaemonsReportTakesOnlyItsOwnFigures) {
  ResMgrMachine* rm = record("exec2.test");
  ASSERT_NE(rm, nullptr);
  CvMachine startd("exec2.test");
  // These values are the ones at risk: the scheduling daemon's copy below leaves them unset, and a
  // plain merge would overwrite them with its defaults.
  startd.set_startd_state(string("Busy"));
  startd.set_cpus(8);
  startd.set_startd_configtime(100);
  startd.set_startd_running(1);
  ASSERT_TRUE(deliver(rm, report(startd, true)));

  CvMachine schedd("exec2.test");
  schedd.set_schedd_state(scheddDown);
  schedd.set_int(CV_VarScheddTotalJobs, 3);
  schedd.set_int(CV_VarScheddRunning, 1);
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.encode();
  Element* e = &schedd;
  // The machine is routed as a whole object with no instance before it, unlike the execution
  // daemon's report, so it is decoded by scheddInfo and not by startdInfo.
  ASSERT_TRUE(buf.route(e) && buf.endofrecord(1));
  CvStream in(new BufferFileDesc(out->bytes()));
  in.decode();
  ASSERT_TRUE(rm->scheddInfo(in));

  EXPECT_EQ(rm->get_int(CV_VarScheddTotalJobs), 3);
  EXPECT_EQ(rm->get_int(CV_VarScheddRunning), 1);
  EXPECT_EQ(rm->get_schedd_state(), scheddDown);
  EXPECT_STREQ(rm->get_startd_state().c_str(), "Busy");
  EXPECT_EQ(rm->get_cpus(), 8);
  EXPECT_EQ(rm->get_startd_configtime(), 100);
  EXPECT_EQ(rm->get_startd_running(), 1);
}

TEST_F(StartdInfoFixture, ChangedFieldsBeforeAnyFullRecordAreMergedAlone) {
  ResMgrMachine* rm = record("exec2.test");
  CvMachine sender("exec2.test");
  // Clears the marks left by construction, so the report carries the state and nothing else.
  sender.changeBits()->resetAllChangeBits();
  sender.set_startd_state(string("Idle"));
  ASSERT_TRUE(deliver(rm, report(sender, false)));
  EXPECT_STREQ(rm->get_startd_state().c_str(), "Idle");
  EXPECT_TRUE(rm->flags() & ResMgrMachine::STARTD_UP);
  // A machine that was never reported on provides the default to compare with, so the test does
  // not depend on its value.
  EXPECT_EQ(rm->get_cpus(), CvMachine("other.test").get_cpus()) << "fields not sent keep their values";
}

TEST_F(StartdInfoFixture, TheRunPolicyOfARecordReplacesTheRecordsAndIsForwarded) {
  ResMgrMachine* rm = record("exec4.test");
  CvMachine sender("exec4.test");
  auto policy = Ref<CvRunpolicy>(CvRunpolicy::createNew(), "test");
  policy->set_max_tasks_per_machine(3);
  auto batch = Ref<CvRunclass>(new CvRunclass("batch", 3), "test");
  // A flag on the class, to show that the policy arrives with the details of its classes and not
  // just with their names.
  batch->setFlag(CvRunclass::RunclassDrain);
  policy->append_runclass_list(batch.get());
  sender.setCurrentRunpolicy(policy.get());
  sender.changeBits()->resetAllChangeBits();
  sender.set_startd_state(string("Idle"));
  // The policy was set before the marks were cleared, so it has to be marked again by hand or the
  // report would leave it out.
  sender.setChangeBit(CV_VarMachineRunpolicy);
  // Cleared on the receiving side too, so that the mark checked at the end can only come from the
  // merge.
  rm->changeBits()->resetAllChangeBits();
  ASSERT_TRUE(deliver(rm, report(sender, false)));
  CvRunpolicy* got = rm->getCurrentRunpolicy();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->get_max_tasks_per_machine(), 3);
  ASSERT_NE(got->get_runclass("batch"), nullptr);
  EXPECT_TRUE(got->get_runclass("batch")->hasFlag(CvRunclass::RunclassDrain));
  EXPECT_TRUE(rm->isChangeBitSet(CV_VarMachineRunpolicy)) << "marked for the central manager";
}

TEST_F(StartdInfoFixture, BadReportsChangeNothing) {
  ResMgrMachine* rm = record("exec3.test");
  CvMachine sender("exec3.test");
  sender.set_startd_state(string("Idle"));
  std::string good = report(sender, true);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"empty", std::string()},
               {"truncated", good.substr(0, good.size() / 2)},
               {"instance cut short", good.substr(0, 12)},
               {"instance too long", report(sender, true, ResMgrMachine::kMaxInstanceFields + 1)}};
  // All cases go to the same record, so a change made by any of them would show in the checks.
  for (const Case& c : cases) {
    EXPECT_FALSE(deliver(rm, c.bytes)) << c.what;
    EXPECT_FALSE(rm->flags() & (ResMgrMachine::STARTD_UP | ResMgrMachine::STARTD_REPORT_APPLIED)) << c.what;
    // A stamp of 0 means that no report was ever applied; a bad one must not make a silent daemon
    // look alive.
    EXPECT_EQ(rm->get_time_stamp(), 0) << c.what;
  }
}

TEST_F(StartdInfoFixture, ReportedNameTellsWhoseRecordItIs) {
  CvMachine other("unknown.test");
  other.set_startd_state(string("Idle"));
  std::string bytes = report(other, true);
  string name;
  // Works on the raw bytes, so the name can be compared with the sender before any record is
  // touched.
  ASSERT_TRUE(StartdInfoInboundTransaction::reportedName(bytes.data(), static_cast<int>(bytes.size()), name));
  EXPECT_STREQ(name.c_str(), "unknown.test");
  EXPECT_EQ(Machine::find_machine("unknown.test", 1), nullptr) << "reading the name makes no record";

  // Changed fields only, without the name: the record is the sender's.
  other.changeBits()->resetAllChangeBits();
  other.set_startd_state(string("Busy"));
  bytes = report(other, false);
  // Success with an empty name differs from failure: the report could be read but did not name a
  // machine. Three bytes, as below, are too few to read and answer false.
  ASSERT_TRUE(StartdInfoInboundTransaction::reportedName(bytes.data(), static_cast<int>(bytes.size()), name));
  EXPECT_TRUE(name.empty());
  EXPECT_FALSE(StartdInfoInboundTransaction::reportedName(bytes.data(), 3, name));
}

TEST_F(StartdInfoFixture, MonitorTakesDownOnlyDaemonsSilentForMoreThanAnInterval) {
  ResMgrMachine* rm = record("exec4.test");
  CvMachine sender("exec4.test");
  sender.set_startd_state(string("Idle"));
  ASSERT_TRUE(deliver(rm, report(sender, true)));
  // The times below are counted from the record's own stamp and passed in, so the test needs no
  // waiting.
  int stamp = rm->get_time_stamp();
  EXPECT_EQ(d.monitor_machines(300, stamp + 300), 0) << "exactly one interval is no time-out";
  EXPECT_TRUE(rm->flags() & ResMgrMachine::STARTD_UP);
  // The answer is the number of daemons taken down. A silence of 301 seconds is more than the
  // interval of 300, whereas exactly 300 was not.
  EXPECT_EQ(d.monitor_machines(300, stamp + 301), 1);
  EXPECT_FALSE(rm->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_STREQ(rm->get_startd_state().c_str(), "Down");
  EXPECT_EQ(d.monitor_machines(300, stamp + 1000), 0) << "a daemon already down is left alone";
}

// With this machine in a region the region manager forwards the reports
// (228): a direct one is dropped with a word why and changes nothing.
TEST_F(StartdInfoFixture, ADirectReportIsIgnoredWhenARegionManagerIsConfigured) {
  // The record of the host the test runs on: its region decides whether direct reports are taken,
  // not that of the reporting machine.
  ResMgrMachine* me = record(local_host_name().c_str());
  me->setMyRegion(string("east"));
  ResMgrMachine* rm = record("exec5.test");
  CvMachine sender("exec5.test");
  sender.set_startd_state(string("Idle"));
  std::string datum = report(sender, true);
  auto* out = new BufferFileDesc;
  CvStream request(out);
  request.encode();
  char* p = datum.data();
  int len = static_cast<int>(datum.size());
  // The finished report travels as a block of bytes inside the request, so it is encoded twice:
  // once as a record of its own and once as the request's content.
  ASSERT_TRUE(request.route_bytes(p, len) && request.endofrecord(1));
  CvStream s(new BufferFileDesc(out->bytes()));
  s.decode();
  StartdInfoInboundTransaction t;
  t.setStream(&s);
  t.setMachine(rm);
  // The capture must exist before the command runs, or the message would be missed.
  CaptureLog log(D_ALWAYS);
  t.do_command();
  EXPECT_NE(
      log.text().find("Startd update from machine exec5.test is ignored because there is region manager "
                      "configured."),
      std::string::npos)
      << log.text();
  EXPECT_FALSE(rm->flags() & (ResMgrMachine::STARTD_UP | ResMgrMachine::STARTD_REPORT_APPLIED));
  // Neither flags nor stamp have moved, so the dropped report does not count as a sign of life
  // either.
  EXPECT_EQ(rm->get_time_stamp(), 0);
}
