// The resource manager's energy data without a database: how ids, tags and
// rows are judged and merged, the removal request's conditions and who may
// make it, the stale-tag boundary and timer periods, the central manager's
// version gate, the coefficient answer of an energy-aware cluster, and what
// a reconfiguration does with the coefficients it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ENERGYTagTimer.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "ResMgrDaemon.h"
#include "ResMgrEnergy.h"
#include "ResMgrMachine.h"
#include "RmDeleteETagCmdInboundTransaction.h"
#include "SendEnergyAwareInfoOutboundTransaction.h"
#include "base_class/DBCondition.h"
#include "base_class/TCVR_EnergyPolicyTag.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "fwork/CvUserCommand.h"
#include "job/CvCoEfficients.h"
#include "job/CvEnergyTag.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/testing/CaptureLog.h"

namespace {

// Checks the energy rules in tables of cases: the early tests call static functions that need
// neither a database nor a running daemon, and the later ones drive a daemon object. Rows go
// through the merge into tags, and requests go through the id, identity and deadline checks into a
// database condition. The fixture tests share process-wide state: the cluster that CvConfig names,
// the machine registry and the global configuration count. Each of them puts that state back,
// since a later test in the same process would otherwise start from it.
TEST(ResMgrEnergyTest, IdsAreJobIdsStepIdsOrNeither) {
  struct Case {
    const char* id;
    ResMgrEnergy::IdKind kind;
  } cases[] = {
      {"node1.12", ResMgrEnergy::JOB_ID},
      {"node1.12.0", ResMgrEnergy::STEP_ID},
      {"c1.example.com.7", ResMgrEnergy::JOB_ID},
      {"c1.example.com.7.3", ResMgrEnergy::STEP_ID},
      {"a.1", ResMgrEnergy::JOB_ID},
      {".1", ResMgrEnergy::NEITHER},  // two characters
      {"node1.12.x", ResMgrEnergy::NEITHER},
      {"node112", ResMgrEnergy::NEITHER},  // no dot in the trailing run
      {"node1.1.2.3", ResMgrEnergy::NEITHER},
      {"", ResMgrEnergy::NEITHER},
  };
  for (const Case& c : cases) EXPECT_EQ(ResMgrEnergy::is_job_step_id(string(c.id)), c.kind) << c.id;
}

TEST(ResMgrEnergyTest, TagsCompareByUserAndName) {
  CvEnergyTag a(string("t1"), 100), same(string("t1"), 100), other_user(string("t1"), 101),
      other_name(string("t2"), 100);
  // The step id differs on purpose: the pair must still compare equal, because user and name alone
  // identify a tag.
  same.job_step_id = string("different.1.0");
  struct Case {
    const char* what;
    const CvEnergyTag* l;
    const CvEnergyTag* r;
    int want;
  } cases[] = {
      {"same user and name", &a, &same, 0}, {"another user", &a, &other_user, 1},
      {"another name", &a, &other_name, 1}, {"no left tag", nullptr, &a, 1},
      {"no right tag", &a, nullptr, 1},
  };
  // The answer is 0 for a match and 1 for any difference, so it is no ordering and cannot be used
  // to sort. A missing tag on either side counts as a difference.
  for (const Case& c : cases) EXPECT_EQ(ResMgrEnergy::etag_compare(c.l, c.r), c.want) << c.what;
}

// Builds one database row on the heap, which the caller deletes. Only the arguments vary between
// rows; the step id, the user name and the percentages are the same in each.
TCVR_EnergyPolicyTag* row(const char* name, int uid, int frequency, double power, time_t used) {
  auto* r = new TCVR_EnergyPolicyTag;
  r->set_energy_tag_name(name);
  r->set_userid(uid);
  r->set_frequency(frequency);
  r->set_job_step_id("h.3.0");
  r->set_user_name("alice");
  r->set_last_used_time(used);
  r->set_estimated_energy(power);
  r->set_energy_saving_pct(0.1);
  // Derived from the frequency so that each row of a tag has its own time: 2400000 gives 2400 and
  // 1600000 gives 1600. A merge that mixed up the order of the arrays would show.
  r->set_estimated_exec_time(frequency / 1000);
  r->set_perf_degrad_pct(0.2);
  return r;
}

// Rows come from the database highest frequency first; those of one user
// and name make one tag, whose arrays keep that order.
TEST(ResMgrEnergyTest, RowsOfOneUserAndNameMergeIntoOneTag) {
  // The rows of t1 for user 100 are the first, third and fifth, with another user's and another
  // name's rows between them. The merge must therefore find a tag made earlier and not just
  // compare with the last one.
  std::vector<TCVR_EnergyPolicyTag*> rows = {
      row("t1", 100, 2400000, 90, 50), row("t1", 101, 2400000, 80, 60), row("t1", 100, 2000000, 70, 70),
      row("t2", 100, 2000000, 60, 80), row("t1", 100, 1600000, 50, 90),
  };
  std::vector<CvEnergyTag*> tags;
  for (auto* r : rows) ResMgrEnergy::merge_etag_row(tags, *r);
  // The rows are deleted before the tags are looked at, so a tag must hold its own copies of what
  // it took from them.
  for (auto* r : rows) delete r;
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0]->energy_tag_name, string("t1"));
  EXPECT_EQ(tags[0]->user_id, 100);
  EXPECT_EQ(tags[0]->frequency_array, (std::vector<int>{2400000, 2000000, 1600000}));
  EXPECT_EQ(tags[0]->predict_power_array, (std::vector<double>{90, 70, 50}));
  EXPECT_EQ(tags[0]->predict_elapse_time_array, (std::vector<int>{2400, 2000, 1600}));
  EXPECT_TRUE(tags[0]->parallel());
  // The later rows of this tag were used at 70 and 90, yet the time stays at the 50 of the row
  // that made the tag.
  EXPECT_EQ(tags[0]->last_update_time, 50) << "the first row's";
  EXPECT_EQ(tags[0]->job_step_id, string("h.3.0"));
  EXPECT_EQ(tags[1]->user_id, 101) << "the same name for another user is another tag";
  EXPECT_EQ(tags[1]->size(), 1);
  EXPECT_EQ(tags[2]->energy_tag_name, string("t2"));
  ResMgrEnergy::clear_etags(tags);
  EXPECT_TRUE(tags.empty());
}

// A read carries one index across its rows: the tags are those of the
// merge without one, and the index names each tag's position.
TEST(ResMgrEnergyTest, RowsMergedThroughOneIndexMakeTheSameTags) {
  std::vector<TCVR_EnergyPolicyTag*> rows = {
      row("t1", 100, 2400000, 90, 50), row("t1", 101, 2400000, 80, 60), row("t1", 100, 2000000, 70, 70),
      row("t2", 100, 2000000, 60, 80), row("t1", 101, 1600000, 50, 90), row("t2", 100, 1200000, 40, 99),
  };
  std::vector<CvEnergyTag*> plain, indexed;
  ResMgrEnergy::TagIndex index;
  for (auto* r : rows) {
    // Both merges get the same rows in the same order, so any difference below comes from the
    // index alone.
    ResMgrEnergy::merge_etag_row(plain, *r);
    ResMgrEnergy::merge_etag_row(indexed, index, *r);
  }
  for (auto* r : rows) delete r;
  ASSERT_EQ(indexed.size(), 3u);
  // The loop below walks both vectors with one counter, so unequal sizes must end the test here.
  ASSERT_EQ(plain.size(), indexed.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(ResMgrEnergy::etag_compare(plain[i], indexed[i]), 0) << i;
    EXPECT_EQ(plain[i]->frequency_array, indexed[i]->frequency_array) << i;
    EXPECT_EQ(plain[i]->last_update_time, indexed[i]->last_update_time) << i;
    // The key is the user and the name together: user 101 with t1 is at position 1, although t1 of
    // user 100 is at 0. A missing key makes at() throw, which fails the test as well.
    EXPECT_EQ(index.at({indexed[i]->user_id, indexed[i]->energy_tag_name.c_str()}), i);
  }
  // The second and the fifth row: the later one was added to the tag at position 1 after t2 had
  // already been put behind it.
  EXPECT_EQ(indexed[1]->frequency_array, (std::vector<int>{2400000, 1600000}));
  EXPECT_EQ(indexed[2]->frequency_array, (std::vector<int>{2000000, 1200000}));
  ResMgrEnergy::clear_etags(plain);
  ResMgrEnergy::clear_etags(indexed);
}

TEST(ResMgrEnergyTest, RemovalConditionNamesOnlyWhatTheRequestGives) {
  struct Case {
    const char* what;
    const char* tag;
    const char* job;
    int deadline;
    bool ok;
    // Pieces of the condition's text that must occur, and below them pieces that must not. A field
    // the request leaves empty must not appear, since comparing with an empty value would match
    // other rows than those meant.
    std::vector<const char*> has;
    std::vector<const char*> lacks;
  } cases[] = {
      {"user alone, no deadline",
       "",
       "",
       0,
       true,
       {"clusterID=7", "userid=100"},
       {"energy_tag_name", "job_step_id", "last_used_time"}},
      {"a tag name", "t1", "", 0, true, {"energy_tag_name='t1'"}, {"job_step_id", "last_used_time"}},
      {"a job", "", "node1.12", 0, true, {"job_step_id like 'node1.12.%'"}, {"last_used_time"}},
      {"a step", "", "node1.12.0", 0, true, {"job_step_id='node1.12.0'"}, {"like"}},
      {"a deadline", "", "", 1700000000, true, {"last_used_time<1700000000"}, {}},
      {"a negative deadline is none", "", "", -5, true, {}, {"last_used_time"}},
      {"an id that is neither", "", "node1", 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DBCondition cond;
    // Cluster 7 and user 100 are the same for all cases. A job id becomes a pattern that covers
    // its steps: node1.12.% takes in node1.12.0 but not node1.120.0, because the dot stands before
    // the wildcard. A step id is compared for equality.
    EXPECT_EQ(ResMgrEnergy::removal_condition(cond, 7, 100, string(c.tag), string(c.job), c.deadline), c.ok);
    // A refused id leaves no condition worth reading, so only the answer is checked.
    if (!c.ok) continue;
    std::string text = cond.toString().c_str();
    for (const char* h : c.has) EXPECT_NE(text.find(h), std::string::npos) << text;
    for (const char* l : c.lacks) EXPECT_EQ(text.find(l), std::string::npos) << text;
  }
}

TEST(ResMgrEnergyTest, ATagIsStaleOnceItsAgeHasPassed) {
  const long week = 7 * 86400L;
  const time_t now = 1800000000;
  struct Case {
    const char* what;
    time_t last_used;
    bool stale;
  } cases[] = {
      {"exactly the age ago", now - week, true},
      {"one second later", now - week + 1, false},
      {"long ago", 0, true},
      {"used just now", now, false},
  };
  // The boundary belongs to the stale side. With a week of 604800 seconds, a tag last used at
  // 1799395200 is stale at 1800000000, and one used at 1799395201 is not.
  for (const Case& c : cases) EXPECT_EQ(ResMgrEnergy::is_stale(now, c.last_used, week), c.stale) << c.what;
}

TEST(ResMgrEnergyTest, TimerRunsHourlyTenSecondsUnderTestAndNotBelowOneDay) {
  struct Case {
    int days;
    bool test;
    int period;
  } cases[] = {
      {0, false, 0}, {0, true, 0}, {-3, true, 0}, {1, false, 3600000}, {7, false, 3600000}, {1, true, 10000},
  };
  // The period is in milliseconds and does not grow with the days: 1 and 7 both give 3600000.
  // Below one day it is 0, and the test setting does not change that.
  for (const Case& c : cases)
    EXPECT_EQ(ResMgrEnergy::timerPeriod(c.days, c.test), c.period) << c.days << " days, test " << c.test;
}

TEST(ResMgrEnergyTest, CentralManagerGetsTheStateOnlyFromVersion230) {
  struct Case {
    const char* what;
    bool known;
    // A version of -1 means that it was not learnt.
    int cm, peer;
    bool sent;
  } cases[] = {
      {"both at 230", true, 230, 230, true},
      {"central manager at 229", true, 229, 230, false},
      {"stream's peer at 229", true, 230, 229, false},
      {"peer version not learnt: an older peer", true, 230, -1, false},
      {"neither learnt", true, -1, -1, false},
      {"central manager's not learnt: the stream's peer judges", true, -1, 230, true},
      {"central manager's not learnt, its stream's peer at 229", true, -1, 229, false},
      {"a known 229 with an unknown peer", true, 229, -1, false},
      {"no central manager", false, 230, 230, false},
      {"later versions", true, 231, 240, true},
  };
  // The stream's peer must be known to be at 230 or later. The central manager's own version can
  // only forbid: -1 with a peer at 230 is sent, 229 with a peer at 230 is not. Without a known
  // central manager the versions do not matter.
  for (const Case& c : cases)
    EXPECT_EQ(SendEnergyAwareInfoOutboundTransaction::versionAllows(c.known, c.cm, c.peer), c.sent) << c.what;
}

TEST(ResMgrEnergyTest, TheStateIsTriedAtMostThreeTimes) {
  auto* t = new SendEnergyAwareInfoOutboundTransaction(nullptr);
  // The object is reference counted. The test holds its own reference so that the transaction
  // outlives the calls, and giving it back takes the place of a delete.
  t->get_ref("test");
  EXPECT_EQ(t->reInit(1), OutboundTransAction::RETRY);
  EXPECT_EQ(t->reInit(2), OutboundTransAction::RETRY);
  // The counts 1 and 2 ask for another try; 3 takes the transaction off the queue, so a central
  // manager that cannot be reached does not hold it there for ever.
  EXPECT_EQ(t->reInit(3), OutboundTransAction::DEQUEUE);
  t->rel_ref("test");
}

TEST(ResMgrEnergyTest, OnlyAnAdministratorOrTheOwnerMayRemoveTags) {
  Vector<string> admins(0, 5);
  admins.insert(string("boss"));
  // The list of administrators belongs to the whole process and not to this test, so it is emptied
  // again at the end.
  CvUserCommand::setAdministrators(admins);
  // Makes an identity from just the two fields that the cases vary: whether the peer was
  // authenticated and under which user name.
  auto who = [](bool authenticated, const char* user) {
    PeerIdentity p;
    p.authenticated = authenticated;
    p.user = string(user);
    return p;
  };
  PeerIdentity boss = who(true, "boss"), alice = who(true, "alice"), bob = who(true, "bob"),
               forged = who(false, "alice"), root = who(true, "root");
  struct Case {
    const char* what;
    const PeerIdentity* peer;
    const char* named;
    bool may;
  } cases[] = {
      {"an administrator, another user's tags", &boss, "alice", true},
      {"the owner", &alice, "alice", true},
      {"another user", &bob, "alice", false},
      {"a name that is not authenticated", &forged, "alice", false},
      {"no identity", nullptr, "alice", false},
      {"an empty name names the daemon's user, not the asker", &alice, "", false},
      {"the daemon's own user with an empty name", &root, "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RmDeleteETagCmdInboundTransaction::mayRemove(c.peer, string(c.named), string("root")), c.may)
        << c.what;
  // Without this, boss would remain an administrator for the tests that run later in this process.
  CvUserCommand::setAdministrators(Vector<string>(0, 5));
}

TEST(ResMgrEnergyTest, RemovalDeadlinesKeepTheirMeaningIn32Bits) {
  struct Case {
    int64_t sent;
    int used;
  } cases[] = {
      {0, 0},         {-7, 0}, {1700000000, 1700000000}, {INT32_MAX, INT32_MAX}, {(1LL << 32) + 5, INT32_MAX},
      {INT64_MIN, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RmDeleteETagCmdInboundTransaction::deadline_of(c.sent), c.used) << c.sent;
}

// The rows of one coefficient read: {frequency, a .. f} each.
Vector<datum>* rows_of(const std::vector<std::vector<double>>& rows) {
  // The vector and the buffers of its rows pass to the caller.
  auto* v = new Vector<datum>(0, 5);
  for (const auto& r : rows) {
    datum d;
    // The size in bytes is what tells a complete row from another one: seven doubles make 56
    // bytes, whereas a row of two values makes only 16.
    d.dsize = static_cast<int>(r.size() * sizeof(double));
    d.dptr = static_cast<char*>(malloc(static_cast<size_t>(d.dsize)));
    memcpy(d.dptr, r.data(), static_cast<size_t>(d.dsize));
    v->insert(d);
  }
  return v;
}

// Gives a test a daemon object and an empty cluster that CvConfig names as this one, so the
// daemon's code finds it without being handed it. The teardown takes the cluster away and empties
// the machine registry, so no machine flags reach the next test.
struct EnergyDaemonFixture : ::testing::Test {
  void SetUp() override {
    Thread::initialize();
    cluster = new CvCluster;
    CvConfig::set_this_cluster(cluster);
  }
  void TearDown() override {
    CvConfig::set_this_cluster(nullptr);
    Machine::clearRegistry();
  }
  ResMgrDaemon d;
  CvCluster* cluster = nullptr;
  // The global configuration count as it was before a test raised it; the test that saves it also
  // restores it.
  int saved_count = 0;
};

TEST_F(EnergyDaemonFixture, AnEnergyAwareClusterAnswersOneAndItsCoefficients) {
  std::unique_ptr<Vector<datum>> rows(
      rows_of({{2400000, 1, 2, 3, 4, 5, 6}, {1200000, 6, 5, 4, 3, 2, 1}, {99, 1}}));
  cluster->set_energy_coeffs(*rows);
  // The rows are released before the cluster's coefficients are read, so the cluster must have
  // taken copies. The vector object itself remains for the unique_ptr to delete.
  ResMgrEnergy::clear_coefficients(*rows);
  EXPECT_EQ(cluster->get_energy_coeffs().size(), 2u) << "a row of another length is not used";
  cluster->set_energy_aware_enabled(1);
  Machine* sender = Machine::get_machine("startd.test");
  std::string request;
  {
    auto* out = new BufferFileDesc;
    CvStream s(out);
    s.encode();
    // The command takes no arguments, so its request is nothing but the end of a record.
    ASSERT_TRUE(s.endofrecord(1));
    request = out->bytes();
  }
  // One buffer serves both directions: the command reads the request from it, and its answer is
  // written behind the request.
  auto* fd = new BufferFileDesc(request);
  CvStream s(fd);
  s.decode();
  GetEnergyCoEfficientsCommand t;
  t.setStream(&s);
  t.setMachine(sender);
  t.do_command();
  sender->rel_ref("test");
  // Skips the request's own bytes so that decoding starts with the answer.
  CvStream in(new BufferFileDesc(fd->bytes().substr(request.size())));
  in.decode();
  int answer = -1;
  // The flag comes first and the set of coefficients after it, so they have to be read in this
  // order.
  ASSERT_TRUE(in.route(answer));
  EXPECT_EQ(answer, 1);
  Element* e = nullptr;
  ASSERT_TRUE(Element::route_decode(in, e));
  auto* set = dynamic_cast<CvCoEfficients*>(e);
  ASSERT_NE(set, nullptr);
  // The set is stored by column: one array for the frequencies and one for each coefficient. The
  // two rows mirror each other, so a has {1, 6} and f has {6, 1}, and exchanged columns would be
  // noticed.
  EXPECT_EQ(set->frequency, (std::vector<int>{2400000, 1200000}));
  EXPECT_EQ(set->a, (std::vector<double>{1, 6}));
  EXPECT_EQ(set->f, (std::vector<double>{6, 1}));
  release_element(e);
  EXPECT_TRUE(in.skiprecord());
}

// A reconfiguration installs new coefficients and tells the central manager
// whenever the flag or the set changed, also while awareness stays on; an
// unchanged read changes nothing and sends nothing.
TEST_F(EnergyDaemonFixture, ReconfigurationInstallsAndForwardsChangedCoefficients) {
  const std::vector<std::vector<double>> first = {{2400000, 1, 2, 3, 4, 5, 6}};
  // Differs from the first set in the last coefficient, 7 for 6, and in an additional row, so the
  // number held goes from 1 to 2 while the flag stays 1.
  const std::vector<std::vector<double>> second = {{2400000, 1, 2, 3, 4, 5, 7}, {1200000, 1, 1, 1, 1, 1, 1}};
  struct Step {
    const char* what;
    const std::vector<std::vector<double>>* rows;  // null: none read
    bool forwarded;
    int flag;
    size_t held;
  } steps[] = {
      {"coefficients appear", &first, true, 1, 1},
      {"the same read again", &first, false, 1, 1},
      {"changed coefficients, awareness stays on", &second, true, 1, 2},
      {"none any more", nullptr, true, 0, 0},
      {"still none", nullptr, false, 0, 0},
  };
  // The steps build on each other: each starts with the flag and the set that the one before it
  // left in the cluster, so their order matters.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // A new capture for each step, so a message found below was logged by this step and not by an
    // earlier one.
    CaptureLog log(D_FULLDEBUG);
    // The rows are built anew each time. In the second step only the values can tell that nothing
    // changed, since the vector and its buffers are different ones.
    d.reconfigEnergy(s.rows ? rows_of(*s.rows) : nullptr);
    bool forwarded =
        log.text().find("Forwarding energy aware info to central manager daemon.") != std::string::npos;
    EXPECT_EQ(forwarded, s.forwarded) << log.text();
    EXPECT_EQ(cluster->get_energy_aware_enabled(), s.flag);
    EXPECT_EQ(cluster->get_energy_coeffs().size(), s.held);
  }
  EXPECT_EQ(cluster->get_energy_coeffs().empty(), true);
}

// Machines follow the cluster's state only where their execution daemon
// said it can run energy-aware, and never the "default" record.
TEST_F(EnergyDaemonFixture, MachinesFollowTheClusterWhereTheirDaemonCan) {
  // Keeps the old count and raises the global one in a single statement; the machines made below
  // are then marked with the raised count.
  saved_count = CvConfig::global_config_count++;
  auto make = [](const char* name, bool capable) {
    auto* m = dynamic_cast<ResMgrMachine*>(Machine::get_machine(name));
    m->set_config_count(CvConfig::global_config_count);
    if (capable) {
      // What a report that carries the flag leaves behind.
      auto* out = new BufferFileDesc;
      CvStream s(out);
      s.encode();
      CvMachine report(name);
      report.set_energy_aware_enabled(1);
      // An empty element takes the place of the instance that precedes the machine in a report;
      // without it the machine would be read as the instance.
      Element* none = nullptr;
      Element* e = &report;
      EXPECT_TRUE(s.route(none) && s.route(e) && s.endofrecord(1));
      CvStream in(new BufferFileDesc(out->bytes()));
      in.decode();
      EXPECT_TRUE(m->startdInfo(in));
    }
    // Still carries the reference taken by get_machine, which the end of the test gives back.
    return m;
  };
  ResMgrMachine* capable = make("capable.test", true);
  ResMgrMachine* plain = make("plain.test", false);
  ResMgrMachine* dflt = make("default", true);
  // Goes through both changes, off to on and on to off, and ends with on.
  for (int on : {0, 1, 0, 1}) {
    SCOPED_TRACE(on);
    d.energy().set_machines_energy_aware(on);
    EXPECT_EQ(capable->get_energy_aware_enabled(), on);
    EXPECT_EQ(plain->get_energy_aware_enabled(), 0);
    // This record reported the ability just as capable.test did, so it is left out because of its
    // name and not for lack of the flag.
    EXPECT_EQ(dflt->get_energy_aware_enabled(), 1) << "left as its report set it";
  }
  for (ResMgrMachine* m : {capable, plain, dflt}) m->rel_ref("test");
  CvConfig::global_config_count = saved_count;
}

// The reconfiguration's machine walk: with machine authentication on, a
// machine that left the configuration after speaking to the daemon has its
// daemons taken down once; one never heard from, or any machine with
// authentication off, keeps its state; a fenced machine's scheduling
// daemon is taken down whenever it is up.
TEST_F(EnergyDaemonFixture, ReconfigurationTakesDownMachinesThatLeftOrAreFenced) {
  saved_count = CvConfig::global_config_count++;
  const unsigned up = ResMgrMachine::CONNECTED | ResMgrMachine::SCHEDD_UP | ResMgrMachine::STARTD_UP;
  auto make = [&](const char* name, bool current, unsigned flags, bool fenced) {
    auto* m = dynamic_cast<ResMgrMachine*>(Machine::get_machine(name));
    const int now = CvConfig::global_config_count;
    // A machine still in the configuration carries the current count. One that left was last seen
    // by the previous read, so its count is one behind.
    m->set_config_count(current ? now : now - 1);
    m->setFlag(flags);
    if (fenced) m->set_int(CV_VarScheddFenced, 1);
    return m;
  };
  struct Case {
    const char* name;
    bool current;
    unsigned flags;
    bool fenced;
    unsigned after_first;  // with authentication on
  } cases[] = {
      {"left.test", false, up | ResMgrMachine::CONTACTED, false, 0},
      {"silent.test", false, up, false, up},
      {"stays.test", true, up | ResMgrMachine::CONTACTED, false, up | ResMgrMachine::CONTACTED},
      {"fenced.test", true, up | ResMgrMachine::CONTACTED, true,
       ResMgrMachine::STARTD_UP | ResMgrMachine::CONTACTED},
  };
  for (bool authenticate : {false, true}) {
    SCOPED_TRACE(authenticate ? "authentication on" : "authentication off");
    cluster->set_machine_authenticate(authenticate ? 1 : 0);
    std::vector<ResMgrMachine*> machines;
    // The machines are made anew for each setting, because the round before has changed their
    // flags.
    for (const Case& c : cases) machines.push_back(make(c.name, c.current, c.flags, c.fenced));
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first reconfiguration" : "second reconfiguration");
      std::vector<ResMgrMachine*> dropped, fenced;
      // The walk only sorts machines into the two lists; taking them down is the separate call
      // after it. The lists carry references, which the loops below release.
      d.reconfigMachines(0, dropped, fenced);
      // Only left.test qualifies, and only once: taking it down also clears CONTACTED, so the
      // second pass sees a machine that never spoke to the daemon.
      EXPECT_EQ(dropped.size(), authenticate && pass == 0 ? 1u : 0u);
      // The fenced machine is listed in both passes, although the first has already taken its
      // scheduling daemon down.
      EXPECT_EQ(fenced.size(), 1u);
      d.takeDownLeftMachines(dropped, fenced);
      for (ResMgrMachine* m : dropped) m->rel_ref("test");
      for (ResMgrMachine* m : fenced) m->rel_ref("test");
    }
    for (size_t i = 0; i < machines.size(); ++i) {
      const Case& c = cases[i];
      // Fencing works whatever the authentication setting, so fenced.test ends the same in both
      // rounds. With authentication off, the other machines keep the flags they started with.
      unsigned want = authenticate ? c.after_first : (c.fenced ? c.after_first : c.flags);
      // Masked to the flags this test sets, so that others the daemon may keep do not disturb the
      // comparison.
      EXPECT_EQ(machines[i]->flags() & (up | ResMgrMachine::CONTACTED), want) << c.name;
      machines[i]->rel_ref("test");
    }
    // Empties the registry so that the next round gets new records under the same names.
    Machine::clearRegistry();
  }
  CvConfig::global_config_count = saved_count;
}

}  // namespace
