// The resource manager's handlers of machine reports and notices: who may
// send them, and what the execution-daemon shutdown, the full adapter list,
// the region manager's heartbeat results and sign of life, the eligibility
// time, the spool-move question and the central-manager notice do.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "job/Step.h"
#include "CMnotifyCommand.h"
#include "GetActiveScheddsInboundTransaction.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "ForwardStartdInfoInboundTransaction.h"
#include "HeartbeatStatusInboundTransaction.h"
#include "JobEligibleInboundTransaction.h"
#include "MoveSpoolJobsInboundTransaction.h"
#include "RegMgrInfoInboundTransaction.h"
#include "RegMgrNotifyCommand.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "RmdEventInboundTransaction.h"
#include "ScheddInfoInboundTransaction.h"
#include "ScheddResetCommand.h"
#include "ScheddShutdownCommand.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "StartdInfoInboundTransaction.h"
#include "StartdShutdownCommand.h"
#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "thread/Thread.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {
// The bytes of one record that `body` writes.
std::string record(const std::function<bool(CvStream&)>& body) {
  // The descriptor is handed to the stream and never deleted here. Its bytes are copied into the
  // return value while the stream still exists, so the result stays valid after both go out of
  // scope.
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  // The end of the record is written only when body succeeds. EXPECT is used because an ASSERT
  // cannot return from a function with a result; after a failure the caller still gets whatever
  // was written up to that point.
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

std::string machine_bytes(CvMachine& m) {
  return record([&](CvStream& s) {
    // The record goes out through a pointer to its Element base, the same form the hand-built
    // requests below use for a machine inside a longer record.
    Element* e = &m;
    return s.route(e);
  });
}

struct CollectorFixture : ::testing::Test {
  // The post-increment saves the old count and leaves the global one higher: from 3, saved_count
  // is 3 and the count in force becomes 4. A record then counts as configured only once record_of
  // stamps it with 4.
  void SetUp() override {
    Thread::initialize();
    // Records made from now on without a configuration read are not current.
    saved_count = CvConfig::global_config_count++;
  }
  // Configuration count, machine groups and registry are shared by the whole process, so each test
  // puts them back; otherwise flags and group members set under one test would show up in the
  // next. Pointers from record_of must not be used after this.
  void TearDown() override {
    CvConfig::global_config_count = saved_count;
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  // A machine record of the registry; configured ones belong to the
  // configuration now in force.
  ResMgrMachine* record_of(const char* name, bool configured = true) {
    // get_machine is used here to make a record that does not exist yet, unlike the find_machine
    // checks below, which expect null for a name nobody made. It hands over a reference, dropped
    // at once, so the returned pointer is only borrowed from the registry.
    Machine* m = Machine::get_machine(name);
    m->rel_ref("test");  // the registry keeps its own
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    // Stamping the current count is what makes the record configured. Without it the record keeps
    // the state described in SetUp, which the tests use for a machine the configuration does not
    // name.
    if (configured) rm->set_config_count(CvConfig::global_config_count);
    return rm;
  }
  // Runs t's do_command on a stream over bytes; answers what it wrote back.
  std::string run(InboundTransAction& t, const std::string& bytes, Machine* from) {
    // Requests and replies share one buffer: the handler reads the request from the front and its
    // reply is appended behind it. With a 20-byte request and 24 bytes at the end, substr(20)
    // yields the 4 reply bytes, and an empty result means nothing was answered.
    auto* fd = new BufferFileDesc(bytes);
    CvStream s(fd);
    s.decode();
    // The stream lives only for this call, so afterwards callers ask the transaction for its
    // status and nothing that needs the stream. No identity is set and commandFilter is not called
    // here; acceptance is tested separately.
    t.setStream(&s);
    t.setMachine(from);
    t.do_command();
    return fd->bytes().substr(bytes.size());
  }
  // As a fixture member the daemon is built before SetUp and destroyed after TearDown, so it
  // exists for the whole body of each test, including handlers that are not passed a pointer to
  // it.
  ResMgrDaemon d;
  int saved_count = 0;
};

// The host stays empty unless given, which is enough for filters judged by the machine record; the
// central-manager notice is the one that needs a real host name here.
PeerIdentity identity(bool authenticated, bool daemon, const char* host = "") {
  PeerIdentity id;
  id.authenticated = authenticated;
  id.cluster_daemon = daemon;
  id.host = host;
  return id;
}
}  // namespace

TEST_F(CollectorFixture, ReportsAreTakenOnlyFromDaemonsOfConfiguredMachines) {
  ResMgrMachine* configured = record_of("exec1.test");
  ResMgrMachine* stranger = record_of("elsewhere.test", false);
  // Each refused row breaks one condition and keeps the later ones plausible: the unauthenticated
  // peer still claims to be a daemon, and the stranger is a proper daemon whose record lacks the
  // current count. With has_peer false no identity is set at all. refused is the exact value
  // commandFilter must return, 1 for refusal and 0 for acceptance.
  struct Who {
    const char* what;
    bool has_peer, authenticated, daemon;
    ResMgrMachine* machine;
    int refused;
  } whos[] = {
      {"no identity", false, false, false, configured, 1},
      {"unauthenticated", true, false, true, configured, 1},
      {"a user", true, true, false, configured, 1},
      {"a daemon of a machine the configuration does not name", true, true, true, stranger, 1},
      {"a daemon of a configured machine", true, true, true, configured, 0},
  };
  using Make = std::function<InboundTransAction*()>;
  // The number in what is only a label for the trace. make builds a new transaction for each row,
  // so no identity or machine carries over from the row before.
  struct Kind {
    const char* what;
    Make make;
    // Tells whether an accepted request also sets CONTACTED on the sender's record. A refused one
    // must never set it, whatever this says.
    bool marks_contacted;
    // Taken only from a daemon whose machine is an active region manager.
    bool region_manager_only = false;
  } kinds[] = {
      {"19", [] { return new ScheddInfoInboundTransaction; }, true},
      {"20", [] { return new StartdInfoInboundTransaction; }, true},
      {"22", [] { return new ScheddResetCommand; }, false},
      {"24", [] { return new ScheddShutdownCommand; }, true},
      {"27", [] { return new StartdShutdownCommand; }, true},
      {"120", [] { return new SendAllAdaptersInboundTransaction; }, true},
      {"156", [] { return new MoveSpoolJobsInboundTransaction; }, false},
      {"189", [] { return new RegMgrNotifyCommand; }, true},
      {"203", [] { return new RmdEventInboundTransaction; }, false},
      {"206", [] { return new HeartbeatStatusInboundTransaction; }, true, true},
      {"208", [] { return new RegMgrInfoInboundTransaction; }, true},
      {"228", [] { return new ForwardStartdInfoInboundTransaction; }, true, true},
      {"235", [] { return new JobEligibleInboundTransaction; }, false},
      {"249", [] { return new GetEnergyCoEfficientsCommand; }, true},
  };
  for (const Kind& k : kinds) {
    // Without this flag the last row, a daemon of a configured machine, would be refused for these
    // kinds too. The flag is taken away again after the rows, so the kinds that follow are
    // accepted without it.
    if (k.region_manager_only) configured->setFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
    for (const Who& w : whos) {
      SCOPED_TRACE(std::string(k.what) + ": " + w.what);
      // The accepted row is the last of each kind and may leave CONTACTED set; clearing it per row
      // keeps that from being mistaken for the effect of the next request.
      configured->clearFlag(ResMgrMachine::CONTACTED);
      CaptureLog log(D_ALWAYS);
      // Declared before the transaction, which is given its address: locals are destroyed in
      // reverse order, so the identity outlives its user.
      PeerIdentity id = identity(w.authenticated, w.daemon);
      std::unique_ptr<InboundTransAction> t(k.make());
      t->setMachine(w.machine);
      if (w.has_peer) t->setPeerIdentity(&id);
      EXPECT_EQ(t->commandFilter(), w.refused);
      // The comparison works both ways: a refusal must be logged, and an accepted request must not
      // log one.
      EXPECT_EQ(log.text().find("refusing transaction") != std::string::npos, w.refused == 1) << log.text();
      bool contacted = configured->flags() & ResMgrMachine::CONTACTED;
      // The flag is read from the configured record in every row, also when the sender is the
      // stranger, so a refused stranger must not mark somebody else's machine either.
      EXPECT_EQ(contacted, !w.refused && k.marks_contacted);
    }
    if (!k.region_manager_only) continue;
    // The same daemon once its machine is no region manager.
    configured->clearFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
    SCOPED_TRACE(std::string(k.what) + ": a daemon of a machine that is no region manager");
    CaptureLog log(D_ALWAYS);
    // Authenticated daemon of a configured machine, so the missing flag is the only ground left
    // for refusal; the log text checked below confirms that it was this check that refused.
    PeerIdentity id = identity(true, true);
    std::unique_ptr<InboundTransAction> t(k.make());
    t->setMachine(configured);
    t->setPeerIdentity(&id);
    EXPECT_EQ(t->commandFilter(), 1);
    EXPECT_NE(log.text().find("is not an active region manager"), std::string::npos) << log.text();
  }
}

TEST_F(CollectorFixture, ANewCentralManagerIsTakenOnlyFromTheResourceManagersOwnMachine) {
  string here = local_host_name();
  // The deciding value is the host in the identity, compared with this machine's own name. No
  // machine record is set on the command, so the filter has to decide from the identity alone.
  struct Case {
    const char* what;
    PeerIdentity id;
    int refused;
  } cases[] = {
      {"the master of this machine", identity(true, true, here.c_str()), 0},
      {"a daemon of another machine", identity(true, true, "other.test"), 1},
      {"a user on this machine", identity(true, false, here.c_str()), 1},
      {"unauthenticated", identity(false, false, here.c_str()), 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMnotifyCommand t;
    t.setPeerIdentity(&c.id);
    EXPECT_EQ(t.commandFilter(), c.refused);
  }

  // Accepted, it re-points the queue to the central manager.
  d.configLock.lockConfigRead("test");
  // The command runs while this thread holds the configuration read lock, taken above and kept
  // until both requests are done.
  CMnotifyCommand t;
  run(t, record([](CvStream& s) {
        string cm("newcm.test");
        return s.route(cm);
      }),
      nullptr);
  EXPECT_TRUE(t.getStatus());
  EXPECT_STREQ(d.managerQueues().centralManager().c_str(), "newcm.test");
  // An empty name is read without trouble but must fail the command, and the queue keeps
  // newcm.test from the accepted request instead of being pointed at nothing.
  CMnotifyCommand bad;
  run(bad, record([](CvStream& s) {
        string empty;
        return s.route(empty);
      }),
      nullptr);
  d.configLock.unlockConfig("test");
  EXPECT_FALSE(bad.getStatus());
  EXPECT_STREQ(d.managerQueues().centralManager().c_str(), "newcm.test");
}

TEST_F(CollectorFixture, ExecutionDaemonShutdownMarksItDownAndTellsSchedulersEachTime) {
  ResMgrMachine* m = record_of("exec2.test");
  // The record starts up, Busy and with one running step, so that each of the three values has to
  // change for the checks below to pass.
  m->setFlag(ResMgrMachine::STARTD_UP);
  m->set_startd_state(string("Busy"));
  m->set_startd_running(1);
  CaptureLog log(D_ALWAYS | D_FULLDEBUG);
  StartdShutdownCommand t;
  // The request is an empty record: it carries no data, and the machine to mark down is the sender
  // set on the transaction.
  run(t, record([](CvStream&) { return true; }), m);
  EXPECT_TRUE(t.getStatus());
  EXPECT_FALSE(m->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_STREQ(m->get_startd_state().c_str(), "Down");
  EXPECT_EQ(m->get_startd_running(), 0);
  EXPECT_GT(m->get_time_stamp(), 0);
  EXPECT_EQ(d._need_update, 1);
  // Already down: the event goes out again, and no down record is written.
  StartdShutdownCommand again;
  run(again, record([](CvStream&) { return true; }), m);
  std::string text = log.text();
  // The log spans both commands. Searching again from first + 1 finds the line only if it was
  // written a second time, which proves that the event is not suppressed for a machine already
  // down.
  size_t first = text.find("Send CVR_MACHINE_DOWN_EVENT for machine exec2.test");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Send CVR_MACHINE_DOWN_EVENT for machine exec2.test", first + 1), std::string::npos);
  // This search covers the whole log, so neither the first nor the second shutdown may write that
  // line.
  EXPECT_EQ(text.find("Startd on machine exec2.test is down"), std::string::npos);
}

TEST_F(CollectorFixture, FullAdapterListMergesTheSendersOwnRecordOnly) {
  ResMgrMachine* m = record_of("exec3.test");
  CvMachine own("exec3.test");
  own.set_cpus(12);
  // apply answers 1 when the record was merged and 0 when it was refused or could not be read.
  EXPECT_EQ(SendAllAdaptersInboundTransaction::apply(m, machine_bytes(own)), 1);
  EXPECT_EQ(m->get_cpus(), 12);

  // The record names a machine other than the sender. The sender's 12 processors must not become
  // 3, and no registry entry may appear for exec4.test as a side effect of decoding.
  CvMachine other("exec4.test");
  other.set_cpus(3);
  CaptureLog log(D_ALWAYS);
  EXPECT_EQ(SendAllAdaptersInboundTransaction::apply(m, machine_bytes(other)), 0);
  EXPECT_EQ(m->get_cpus(), 12);
  EXPECT_NE(log.text().find("refusing the machine record of exec4.test"), std::string::npos);
  EXPECT_EQ(Machine::find_machine("exec4.test", 1), nullptr);
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end after its first byte and test a shorter input.
  EXPECT_EQ(SendAllAdaptersInboundTransaction::apply(m, std::string("\x80\0\0\x02\0\x01", 6)), 0);
}

TEST_F(CollectorFixture, HeartbeatResultsSkipUnknownMachinesAndStopAtTheFirstBadRecord) {
  ResMgrMachine* region = record_of("regmgr.test");
  ResMgrMachine* a = record_of("node-a.test");
  ResMgrMachine* b = record_of("node-b.test");
  CvMachine a_rec("node-a.test"), x_rec("node-x.test"), b_rec("node-b.test");
  a_rec.set_startd_state(string("Idle"));
  a_rec.set_cpus(6);
  x_rec.set_cpus(99);
  b_rec.set_startd_state(string("Down"));
  // One entry is a name followed by the machine's record. && stops at the first failed write, so a
  // broken entry cannot be hidden by a later one.
  auto entry = [](CvStream& s, const char* name, CvMachine& m) {
    string n(name);
    Element* e = &m;
    return s.route(n) && s.route(e);
  };
  // node-x has a record on the wire but none in the registry, and it stands in the middle on
  // purpose: node-b is updated only if the unknown machine's record is read past and not left in
  // the stream. The result 3 counts the skipped entry as well.
  std::string good = record([&](CvStream& s) {
    int n = 3;
    return s.route(n) && entry(s, "node-a.test", a_rec) && entry(s, "node-x.test", x_rec) &&
           entry(s, "node-b.test", b_rec);
  });
  // The count promises three entries, but an integer stands where the second record should be.
  // node-a was applied before the error and stays so, node-b is left alone, and the result is -1
  // although one record took effect.
  std::string bad_second = record([&](CvStream& s) {
    int n = 3, junk = 12345;
    string name("node-b.test");
    return s.route(n) && entry(s, "node-a.test", a_rec) && s.route(name) && s.route(junk);
  });
  // Writes a count and no entries. The copy v is needed because a captured value is const inside
  // the lambda, while route takes a variable it could also read into.
  auto count_of = [](int n) {
    return record([n](CvStream& s) {
      int v = n;
      return s.route(v);
    });
  };
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    bool a_applied, b_down;
  } cases[] = {
      {"an unknown machine between two known ones", good, 3, true, true},
      {"the second record cannot be read", bad_second, -1, true, false},
      {"a negative count", count_of(-1), -1, false, false},
      {"a count beyond the cap", count_of(HeartbeatStatusInboundTransaction::kMaxMachines + 1), -1, false, false},
      {"the names end early", count_of(2), -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from the same state, since the first one leaves node-a at 6 processors and
    // node-b down. Without the reset the later rows would see the first row's results.
    a->set_cpus(1);
    b->setFlag(ResMgrMachine::STARTD_UP);
    b->set_startd_state(string("Idle"));
    EXPECT_EQ(HeartbeatStatusInboundTransaction::apply(region, c.bytes), c.result);
    EXPECT_EQ(a->get_cpus() == 6, c.a_applied);
    // The record of node-b carries the state Down, and applying it must also clear the flag, not
    // just copy the state text.
    EXPECT_EQ(!(b->flags() & ResMgrMachine::STARTD_UP), c.b_down);
    EXPECT_EQ(Machine::find_machine("node-x.test", 1), nullptr) << "no record is made for an unknown name";
  }

  // On the wire the answer 1 goes out as soon as the datum is read.
  HeartbeatStatusInboundTransaction t;
  // good is already a complete record; here it travels as a block of bytes with a length inside an
  // outer record. A copy is made because route_bytes is given a writable pointer, and pointer and
  // length are passed as variables.
  std::string datum = good;
  std::string answer = run(t, record([&](CvStream& s) {
                             char* p = datum.data();
                             int len = static_cast<int>(datum.size());
                             return s.route_bytes(p, len);
                           }),
                           region);
  CvStream back(new BufferFileDesc(answer));
  back.decode();
  // Starts at 0 so that the 1 can only have come from the reply.
  int ack = 0;
  EXPECT_TRUE(back.route(ack));
  EXPECT_EQ(ack, 1);
}

TEST_F(CollectorFixture, RegionManagerSignOfLifeStampsOnlyAnActiveRegionManager) {
  ResMgrMachine* m = record_of("regmgr2.test");
  // The second argument is the time to stamp. 500 is dropped and the stamp stays 0 because the
  // flag is missing; once the flag is set, 600 is stored.
  RegMgrInfoInboundTransaction::apply(m, 500);
  EXPECT_EQ(m->get_regmgr_time_stamp(), 0);
  m->setFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
  RegMgrInfoInboundTransaction::apply(m, 600);
  EXPECT_EQ(m->get_regmgr_time_stamp(), 600);
}

// The announcement (189) gives a region this resource manager defines the
// announced heartbeat settings and the sender as its active region manager;
// a region it does not define changes no region. The sender is an active
// region manager either way.
TEST_F(CollectorFixture, RegionAnnouncementUpdatesTheDefinedRegion) {
  Ref<CvCluster> cluster(new CvCluster, "test");
  // The handler finds the regions through this global pointer, so the cluster must be in place
  // before a request runs. It is cleared at the end of the test so that later tests do not see
  // this cluster.
  CvConfig::set_this_cluster(cluster.get());
  Ref<CvRegion> east(new CvRegion, "test");
  east->set_name(string("east"));
  east->set_activeRegMgr(string("None"));
  cluster->setRegions({east.get()});
  // Builds the region that travels in the request. It is an object separate from east even when
  // the names match, so changes to east can come only from the handler.
  auto announcement = [](const char* region, int interval, int retries) {
    return record([=](CvStream& s) {
      Ref<CvRegion> r(new CvRegion, "test");
      r->set_name(string(region));
      r->set_adapterHeartbeatInterval(interval);
      r->set_adapterHeartbeatRetries(retries);
      Element* e = r.get();
      return s.route(e) != 0;
    });
  };
  // The order of the rows matters: the undefined region comes first, while east still has None and
  // zeros. After the second row it would hold regmgr2.test:10:3 and the first expectation could
  // not be met.
  struct Case {
    const char* what;
    const char* sender;
    std::string request;
    // east afterwards, as "active:interval:retries"
    const char* east_after;
    const char* logged;
  } cases[] = {
      {"an undefined region", "regmgr1.test", announcement("west", 10, 3), "None:0:0",
       "REGION_MGR_NOTIFY: bad state! Receive REGION_MGR_NOTIFY from machine regmgr1.test, but there is no "
       "region definition for west on Resource Manager machine."},
      {"the defined region", "regmgr2.test", announcement("east", 10, 3), "regmgr2.test:10:3",
       "REGION_MGR_NOTIFY: region east : adapter_heartbeat_interval is 10, adapter_heartbeat_retries is 3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResMgrMachine* m = record_of(c.sender);
    CaptureLog log(D_ALWAYS | D_FULLDEBUG);
    RegMgrNotifyCommand t;
    EXPECT_TRUE(run(t, c.request, m).empty()) << "nothing is answered";
    EXPECT_TRUE(t.getStatus());
    // Checked in both rows: the sender gets the flag even when the region it announces is not
    // defined.
    EXPECT_TRUE(m->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER);
    string active;
    east->get_activeRegMgr(active);
    EXPECT_EQ(std::string(active.c_str()) + ":" + std::to_string(east->get_adapterHeartbeatInterval()) + ":" +
                  std::to_string(east->get_adapterHeartbeatRetries()),
              c.east_after);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  }
  CvConfig::set_this_cluster(nullptr);
}

TEST_F(CollectorFixture, EligibilityTimeReachesTheStepOfTheTable) {
  ResMgrMachine* m = record_of("sched.test");
  // The step is attached before the job enters the daemon's table, and s is kept so that the test
  // can read the time from the very object the handler must find by its id.
  Job* j = Job::createNew();
  j->id(string("sched.test.4"));
  Step* s = Step::createNew();
  s->id(string("sched.test.4.0"));
  j->addStep(s);
  ASSERT_EQ(d.addJob(j), 0);
  // Without with_time the record ends after the step id, which is how a request cut short is made.
  auto request = [](const char* id, bool with_time) {
    return record([=](CvStream& st) {
      string sid(id);
      int when = 4242;
      return st.route(sid) && (!with_time || st.route(when));
    });
  };
  JobEligibleInboundTransaction t;
  run(t, request("sched.test.4.0", true), m);
  EXPECT_TRUE(t.getStatus());
  EXPECT_EQ(s->eligibilityTime(), 4242);
  JobEligibleInboundTransaction cut;
  run(cut, request("sched.test.4.0", false), m);
  EXPECT_FALSE(cut.getStatus());
  JobEligibleInboundTransaction unknown;
  CaptureLog log(D_ALWAYS);
  // Job 9 was never added. The handler reports the missing step in the log, and the log is what is
  // checked, not the status.
  run(unknown, request("sched.test.9.0", true), m);
  EXPECT_NE(log.text().find("Step sched.test.9.0 not found"), std::string::npos);
}

TEST_F(CollectorFixture, SpoolMoveAnswersByFencingAndTheJobTable) {
  record_of("old.test")->set_int(CV_VarScheddFenced, 1);
  record_of("old-live.test");
  record_of("new.test");
  record_of("new-fenced.test")->set_int(CV_VarScheddFenced, 1);
  Job* j = Job::createNew();
  j->id(string("old.test.7"));
  ASSERT_EQ(d.addJob(j), 0);
  // Answers seen here: 1 the move may go on, 2 the job is not in the table, 3 the target is
  // unknown, 4 the original scheduler is known but not fenced, 5 the target is itself fenced. The
  // row with old-live.test and nowhere.test meets both 3 and 4 and must give 4, so the fence is
  // judged before the target. An original scheduler without a record, gone.test, does not stop the
  // move.
  struct Case {
    const char* job;
    const char* orig;
    const char* target;
    int answer;
  } cases[] = {
      {"old.test.7", "old.test", "new.test", 1},
      {"old.test.8", "old.test", "new.test", 2},
      {"old.test.7", "old.test", "nowhere.test", 3},
      {"old.test.7", "old-live.test", "new.test", 4},
      {"old.test.7", "old-live.test", "nowhere.test", 4},
      {"old.test.7", "old.test", "new-fenced.test", 5},
      {"old.test.7", "gone.test", "new.test", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " " + c.orig + " -> " + c.target);
    EXPECT_EQ(MoveSpoolJobsInboundTransaction::answerFor(string(c.job), string(c.orig), string(c.target)),
              c.answer);
  }
  // On the wire: three strings in, one int back; a short request gets none.
  MoveSpoolJobsInboundTransaction t;
  std::string answer = run(t, record([](CvStream& s) {
                             string a("old.test.7"), b("old.test"), c("new.test");
                             return s.route(a) && s.route(b) && s.route(c);
                           }),
                           nullptr);
  CvStream back(new BufferFileDesc(answer));
  back.decode();
  int got = 0;
  EXPECT_TRUE(back.route(got));
  EXPECT_EQ(got, 1);
  // With only the job id in the record, the handler must fail and write nothing, so the sender
  // cannot take a reply for an answer.
  MoveSpoolJobsInboundTransaction cut;
  EXPECT_TRUE(run(cut, record([](CvStream& s) {
                    string a("old.test.7");
                    return s.route(a);
                  }),
                  nullptr)
                  .empty());
  EXPECT_FALSE(cut.getStatus());
}

TEST_F(CollectorFixture, SimulatorModeAppliesOneReportToTheOtherKnownMembersOfTheGroup) {
  CvMachineGroup* rack = CvMachineGroup::add_machine_group(string("rack"));
  ResMgrMachine* a = record_of("sim-a.test");
  ResMgrMachine* b = record_of("sim-b.test");
  ResMgrMachine* outside = record_of("sim-c.test");
  // Both records name the group, but only b joins it as a member; outside does neither.
  for (ResMgrMachine* m : {a, b}) m->set_string(CV_VarMachineMachineGroup, string("rack"));
  b->joinMachineGroup();
  // Starts at 1 so that the 0 expected below has to come from applying the report.
  b->set_schedd_runs_here(1);
  // A member the registry does not know; the group keeps it.
  rack->add_member(new CvMachine("sim-ghost.test"));
  CvMachine sender("sim-a.test");
  sender.set_startd_state(string("Idle"));
  sender.set_cpus(16);
  // The report is a null element followed by the machine record, so the reader must get past the
  // first to reach the second.
  std::string bytes = record([&](CvStream& s) {
    Element* none = nullptr;
    Element* e = &sender;
    return s.route(none) && s.route(e);
  });
  // The result counts the machines updated: only b. The ghost is a member without a registry entry
  // and is skipped, and a is the reporter.
  EXPECT_EQ(StartdInfoInboundTransaction::propagateToGroup(a, bytes), 1);
  EXPECT_EQ(b->get_cpus(), 16);
  EXPECT_TRUE(b->flags() & ResMgrMachine::CONTACTED);
  EXPECT_TRUE(b->flags() & ResMgrMachine::STARTD_UP);
  EXPECT_EQ(b->get_schedd_runs_here(), 0);
  EXPECT_NE(a->get_cpus(), 16) << "the reporting machine gets the report the usual way";
  EXPECT_NE(outside->get_cpus(), 16);
}

TEST_F(CollectorFixture, ActiveSchedulingDaemonsAreTheRunningPublicOnesOfTheConfiguration) {
  // sa and se meet all conditions. Each other host fails exactly one: sb is not configured, sc is
  // draining, sd runs no scheduler here, and sf is not public.
  struct Host {
    const char* name;
    bool configured;
    int runs_here, state;
    int is_public = 1;
  } hosts[] = {
      {"sa.test", true, 1, scheddRunning},
      {"sb.test", false, 1, scheddRunning},
      {"sc.test", true, 1, scheddDraining},
      {"sd.test", true, 0, scheddRunning},
      {"se.test", true, 1, scheddRunning},
      {"sf.test", true, 1, scheddRunning, 0},
  };
  for (const Host& h : hosts) {
    ResMgrMachine* m = record_of(h.name, h.configured);
    EXPECT_TRUE(m->is_public_schedd()) << "public unless the configuration says otherwise";
    m->set_schedd_runs_here(h.runs_here);
    m->set_schedd_public(h.is_public);
    m->set_schedd_state(h.state);
  }
  GetActiveScheddsInboundTransaction t;
  std::string answer = run(t, record([](CvStream&) { return true; }), nullptr);
  CvStream back(new BufferFileDesc(answer));
  back.decode();
  std::vector<std::string> names;
  // Becomes 0 only when an element that is not a string arrives. Staying at -1 would mean the list
  // never ended properly, even if the names were right.
  int ending = -1;
  // Six hosts and one closing element need at most seven rounds, so ten is enough and still stops
  // a reply that never ends.
  for (int i = 0; i < 10; ++i) {
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(back, e) && e);
    string text;
    // The type is tested first, so take_string sees only string elements. Text and verdict are
    // kept in locals because the element is released before the loop decides whether to stop.
    bool is_name = e->type() == CV_StringType && take_string(e, text);
    if (!is_name) ending = 0;
    release_element(e);
    if (!is_name) break;
    names.push_back(text.c_str());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sa.test", "se.test"}));
  EXPECT_EQ(ending, 0);
}
