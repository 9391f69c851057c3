// What the cluster and machine-group status records count of the resource
// manager's machines, and what the cluster query sends of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClusterConsolidation.h"
#include "QueryClusters.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "api/common/QueryParms.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRunpolicy.h"
#include "config/MachineGroupStatus.h"
#include "config/ScheddState.h"
#include "net/PeerIdentity.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"

namespace {

Vector<string> strings(const std::vector<const char*>& v) {
  Vector<string> out(0, 5);
  for (const char* s : v) out.insert(string(s));
  return out;
}

// Copies into standard strings so that EXPECT_EQ can compare whole lists and print them. The
// const_cast is there for the element access; nothing is changed through it.
std::vector<std::string> std_strings(const Vector<string>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(const_cast<Vector<string>&>(v)[i].c_str());
  return out;
}

std::vector<std::string> unavailable_names(ClusterStatus& s) {
  std::vector<std::string> out;
  // A null cursor starts the walk and next() moves it until it returns null. The names keep the
  // list's order, so the tests check the order too.
  ContextList<CvMachine>::cursor_t c = nullptr;
  for (CvMachine* m = s.unavailable_machines().next(c); m; m = s.unavailable_machines().next(c))
    out.push_back(m->name());
  return out;
}

// One machine of the fixture.
struct Spec {
  const char* name;
  bool reported;
  int schedd;  // -1: no scheduling daemon runs there, else its state
  const char* startd;  // null: no execution daemon runs there, else its state
  int jobs;     // the scheduling daemon's total job count
  int running;  // the execution daemon's running tasks
};

// The machines, all in the group "rack":
//   n1 schedd running with 5 jobs, startd Busy with 2 tasks; stanza, pools
//      1 2, feature gpu, class small, speed 1.5;
//   n2 schedd drained with 3 jobs, startd Idle; pools 2 3, features gpu
//      fast, classes large small, speed 4;
//   n3 schedd down, startd down; never reported: counts nowhere;
//   n4 no schedd, startd Drain; n5 schedd down, startd Running with 1 task;
//   n6 no schedd, startd "suspend".
const Spec kMachines[] = {
    {"n1", true, scheddRunning, "Busy", 5, 2}, {"n2", true, scheddDrained, "Idle", 3, 0},
    {"n3", false, scheddDown, "Down", 9, 9},   {"n4", true, -1, "Drain", 0, 0},
    {"n5", true, scheddDown, "Running", 1, 1}, {"n6", true, -1, "suspend", 0, 0},
};

// Gives each test the same six machines in one group. The machines and groups live in registries
// outside the fixture, so TearDown clears them; otherwise one test's changes would reach the next.
// The daemon d is a member and therefore exists before SetUp runs and until after TearDown.
class ClusterConsolidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Thread::initialize();
    // The group must exist before the loop, because make() assigns each machine to rack.
    rack = CvMachineGroup::add_machine_group(string("rack"));
    for (const Spec& s : kMachines) make(s);
    // Class small is given to both machines, so a summary that failed to merge duplicates would
    // show it twice.
    policy("n1", {"small"});
    policy("n2", {"large", "small"});
    set("n1", [](ResMgrMachine* m) {
      m->markStanza();
      m->set_pool_list(ints({1, 2}));
      m->set_strings(CV_VarFeatureList, strings({"gpu"}));
      m->set_machine_speed(1.5);
      m->set_max_starters(4);
      m->set_prestarted_starters(1);
      // The held counts differ, 2 here and 1 on n2, so their sum of 3 cannot be mistaken for
      // either value.
      m->set_int(CV_VarScheddHeld, 2);
      m->set_int(CV_VarScheddIdle, 3);
    });
    set("n2", [](ResMgrMachine* m) {
      m->set_pool_list(ints({2, 3}));
      m->set_strings(CV_VarFeatureList, strings({"gpu", "fast"}));
      m->set_machine_speed(4);
      m->set_max_starters(2);
      m->set_int(CV_VarScheddHeld, 1);
      m->set_int(CV_VarScheddCompleted, 7);
    });
  }
  void TearDown() override {
    CvMachineGroup::initialize();
    Machine::clearRegistry();
  }
  static Vector<int> ints(std::initializer_list<int> v) {
    Vector<int> out(0, 5);
    for (int i : v) out.insert(i);
    return out;
  }
  template <class F>
  void set(const char* name, F f) {
    // The reference from get_machine is dropped at the end on both branches: ADD_FAILURE records
    // the failure but does not leave the function.
    Machine* m = Machine::get_machine(name);
    if (auto* rm = dynamic_cast<ResMgrMachine*>(m))
      f(rm);
    else
      ADD_FAILURE() << name << " is no resource manager machine";
    m->rel_ref("test");
  }
  void make(const Spec& s) {
    set(s.name, [&](ResMgrMachine* m) {
      // n3 alone misses this flag. Its 9 jobs and 9 tasks would show up clearly in the totals if
      // it were counted.
      if (s.reported) m->setFlag(ResMgrMachine::CONTACTED);
      m->set_schedd_runs_here(s.schedd >= 0);
      // A machine without a scheduling daemon also gets the state scheddDown, so n4 and n6 differ
      // from n5 by the runs-here flag and not by the state. A count that looked at the state alone
      // would be wrong for them.
      m->set_schedd_state(s.schedd >= 0 ? s.schedd : scheddDown);
      m->set_int(CV_VarScheddTotalJobs, s.jobs);
      m->set_startd_runs_here(s.startd != nullptr);
      m->set_startd_state(string(s.startd ? s.startd : ""));
      m->set_startd_running(s.running);
      m->assign_machine_group(rack);
    });
  }
  void policy(const char* name, std::vector<const char*> classes) {
    set(name, [&](ResMgrMachine* m) {
      auto* p = new CvRunpolicy;
      for (const char* c : classes) p->append_runclass_list(new CvRunclass(string(c), 1));
      m->setCurrentRunpolicy(p);
    });
  }

  ResMgrDaemon d;
  CvMachineGroup* rack = nullptr;
};

}  // namespace

TEST_F(ClusterConsolidationTest, ClusterCountsVisibleMachinesAndNamesTheOthers) {
  CvCluster cluster;
  // n9 and n8 are names of no machine, n3 has not reported, and N1 differs from n1 in case. n4, n5
  // and n6 are not in the list and yet are counted below, so the totals do not depend on it.
  cluster.set_strings(CV_VarMachineList, strings({"n9", "N1", "n3", "n2", "n8"}));
  // This row and the machine named stale below are planted to show that consolidation replaces old
  // contents and does not add to them.
  cluster.status()->energy_coefficients = {{1, 2, 3, 4, 5, 6, 7}};
  cluster.set_energy_aware_enabled(1);
  cluster.set_energy_coeffs(
      std::vector<EnergyCoefficientRow>{{1200000, 1, 2, 3, 4, 5, 6}, {800000, 6, 5, 4, 3, 2, 1}});
  cluster.status()->add_unavailable(new CvMachine("stale"));
  ClusterConsolidation::consolidate_machine_info(cluster);
  // The reference stays in use across the later rounds, so the checks also rely on the status
  // object being updated in place.
  ClusterStatus& s = *cluster.status();
  EXPECT_EQ(s.schedd_total, 3) << "n1 n2 n5";
  EXPECT_EQ(s.schedd_available, 2) << "n5's is down";
  // 5 of n1, 3 of n2 and 1 of n5; with n3 it would be 18.
  EXPECT_EQ(s.job_steps_in_queue, 9);
  EXPECT_EQ(s.startd_total, 5) << "n1 n2 n4 n5 n6";
  EXPECT_EQ(s.startd_available, 5) << "none of the reported ones is Down";
  // 2 of n1 and 1 of n5; with n3 it would be 12.
  EXPECT_EQ(s.tasks_running, 3);
  // Being listed here does not exclude a machine from the available counts: n2's drained
  // scheduling daemon is one of the two available above.
  EXPECT_EQ(unavailable_names(s), (std::vector<std::string>{"n2", "n4", "n5", "n6"}))
      << "drained schedd, draining startd, down schedd, suspended startd; the stale list replaced";
  EXPECT_EQ(std_strings(s.absent_machines), (std::vector<std::string>{"n9", "n3", "n8"}))
      << "names of machines never heard from, in list order";
  // Two rows of seven values are flattened one after the other into fourteen.
  EXPECT_EQ(ClusterStatus::flat_of(s.energy_coefficients),
            (std::vector<double>{1200000, 1, 2, 3, 4, 5, 6, 800000, 6, 5, 4, 3, 2, 1}))
      << "the cluster's set, in its order; the stale rows replaced";
  cluster.set_energy_aware_enabled(0);
  ClusterConsolidation::consolidate_machine_info(cluster);
  EXPECT_TRUE(s.energy_coefficients.empty()) << "a cluster that is not energy-aware shows none";

  // The unavailable records are copies: a later change of the machine
  // leaves them alone.
  set("n4", [](ResMgrMachine* m) { m->set_startd_state(string("Idle")); });
  ContextList<CvMachine>::cursor_t c = nullptr;
  // The first call steps over n2, so the second one gives n4.
  s.unavailable_machines().next(c);
  CvMachine* n4 = s.unavailable_machines().next(c);
  ASSERT_NE(n4, nullptr);
  EXPECT_STREQ(n4->get_startd_state().c_str(), "Drain");

  // A machine that comes back is no longer listed on the next round.
  ClusterConsolidation::consolidate_machine_info(cluster);
  // n4 went from Drain to Idle and has no scheduling daemon, so nothing keeps it in the list.
  EXPECT_EQ(unavailable_names(s), (std::vector<std::string>{"n2", "n5", "n6"}));
}

TEST_F(ClusterConsolidationTest, GroupSummaryOfItsVisibleMembers) {
  ClusterConsolidation::consolidate_machine_info(*rack);
  MachineGroupStatus& s = *rack->status();
  // The names are separated by single spaces, and n3 is missing because it has not reported.
  EXPECT_STREQ(s.range.c_str(), "n1 n2 n4 n5 n6");
  EXPECT_EQ(s.num_machs, 5);
  // Values appear in the order first met: small from n1, then large from n2, whose own small is
  // already there.
  EXPECT_EQ(std_strings(s.configured_classes), (std::vector<std::string>{"small", "large"}));
  std::vector<int> pools;
  for (int i = 0; i < s.pool_list.size(); ++i) pools.push_back(s.pool_list[i]);
  // Pools 1 2 and 2 3 are merged, with the shared 2 kept once.
  EXPECT_EQ(pools, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(std_strings(s.feature_list), (std::vector<std::string>{"gpu", "fast"}));
  EXPECT_EQ(s.max_starters, 9) << "4 and 2, and the default 1 of the three others";
  // n1 has the one prestarted starter; the other members add nothing.
  EXPECT_EQ(s.prestarted_starters, 1);
  // The speed is that of the fastest member, 4 from n2 against 1.5 from n1, and not a sum or a
  // mean.
  EXPECT_DOUBLE_EQ(s.machine_speed, 4);
  // n1 is the one machine on which SetUp called markStanza.
  EXPECT_EQ(std_strings(s.explicitly_defined_machines), std::vector<std::string>{"n1"});
  // The fixture sets neither of these two values, so their sum is expected to be zero.
  EXPECT_EQ(s.max_dstg_starters + s.reservation_permitted, 0);
  EXPECT_TRUE(s.machine_mode.empty() && s.island.empty());

  // Each row carries its name for the failure message. The held steps are 2 and 1, the idle ones
  // come from n1 and the completed ones from n2. The five startd states in the table add up to 4
  // against a total of 5, because n4 is in Drain, which has no row here.
  struct Count {
    const char* what;
    int got, want;
  } counts[] = {
      {"schedd_total", s.schedd_total, 3},
      {"schedd_avail", s.schedd_avail, 2},
      {"schedd_total_job_steps", s.schedd_total_job_steps, 9},
      {"schedd_step_held", s.schedd_step_held, 3},
      {"schedd_step_idle", s.schedd_step_idle, 3},
      {"schedd_step_completed", s.schedd_step_completed, 7},
      {"schedd_running", s.schedd_running, 1},
      {"schedd_drained", s.schedd_drained, 1},
      {"schedd_draining", s.schedd_draining, 0},
      {"schedd_down", s.schedd_down, 1},
      {"startd_total", s.startd_total, 5},
      {"startd_avail", s.startd_avail, 5},
      {"startd_total_running_tasks", s.startd_total_running_tasks, 3},
      {"startd_busy", s.startd_busy, 1},
      {"startd_idle", s.startd_idle, 1},
      {"startd_running", s.startd_running, 1},
      {"startd_suspend", s.startd_suspend, 1},
      {"startd_down", s.startd_down, 0},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports every wrong count.
  for (const Count& c : counts) EXPECT_EQ(c.got, c.want) << c.what;

  // A member that goes down is counted so on the next round.
  set("n2", [](ResMgrMachine* m) { m->set_startd_state(string("DOWN")); });
  // The state was written in capitals, so the counts below also show that case is ignored. n2 was
  // the single idle machine: idle falls from 1 to 0, available from 5 to 4, and down rises to 1.
  ClusterConsolidation::consolidate_machine_info(*rack);
  EXPECT_EQ(s.startd_down, 1);
  EXPECT_EQ(s.startd_avail, 4);
  EXPECT_EQ(s.startd_idle, 0);
}

// Sends the same energy query twice, first with the cluster not energy-aware and then with it
// aware, and decodes the answer from the bytes the handler wrote.
TEST_F(ClusterConsolidationTest, EnergyQuerySendsTheClusterOnlyWhenEnergyAware) {
  auto* cluster = new CvCluster;
  cluster->set_energy_coeffs(std::vector<EnergyCoefficientRow>{{1200000, 1, 2, 3, 4, 5, 6}});
  // The handler is not given the cluster directly, so it is installed as the configured one for
  // the test and taken out again at the end.
  CvConfig::set_this_cluster(cluster);
  PeerIdentity root;
  root.authenticated = true;
  root.user = string("root");
  for (int aware : {0, 1}) {
    SCOPED_TRACE(aware);
    cluster->set_energy_aware_enabled(aware);
    auto* q = new QueryParms(CMD_FROM_USER);
    // The test's own reference keeps the parameters alive until they have been encoded.
    q->get_ref("test");
    q->Flag = QUERY_ENERGY;
    std::string req;
    {
      auto* out = new BufferFileDesc;
      CvStream s(out);
      s.encode();
      Element* e = q;
      ASSERT_TRUE(s.route(e) && s.endofrecord(1));
      // The request's bytes are copied while the encoding stream still exists; the inner block
      // then ends it.
      req = out->bytes();
    }
    q->rel_ref("test");
    // The buffer starts with the request, and the handler's answer is appended behind it. fd is
    // read again after do_command, which works because s lives to the end of the loop body.
    auto* fd = new BufferFileDesc(req);
    CvStream s(fd);
    Machine* from = Machine::get_machine("client.test");
    auto* t = new QueryClusters;
    t->setStream(&s);
    t->setMachine(from);
    t->setPeerIdentity(&root);
    // This reference keeps the handler alive until the test drops it after do_command.
    t->get_ref("test");
    t->do_command();
    t->rel_ref("test");
    from->rel_ref("test");
    // The first req.size() bytes are the request itself and are cut off, which leaves the answer.
    CvStream in(new BufferFileDesc(fd->bytes().substr(req.size())));
    in.decode();
    std::vector<Element*> got;
    // -1 stands for no ending integer received, so a truncated answer fails the check for 0.
    int ending = -1;
    // At most one cluster and the ending integer are expected; the bound of 5 stops the loop if
    // the answer holds more than that.
    for (int i = 0; i < 5; ++i) {
      Element* e = nullptr;
      if (!Element::route_decode(in, e) || !e) break;
      int v = 0;
      // The integer closes the answer. It is released here because it does not enter got, whose
      // elements are released at the end.
      if (e->type() == CV_IntegerType && e->to_int(v)) {
        release_element(e);
        ending = v;
        break;
      }
      got.push_back(e);
    }
    // The ending integer is 0 although the connection carries an authenticated user.
    EXPECT_EQ(ending, 0);
    // aware is also the expected number of elements: none when it is 0, the cluster alone when it
    // is 1.
    ASSERT_EQ(got.size(), static_cast<size_t>(aware));
    if (aware) {
      auto* c = dynamic_cast<CvCluster*>(got[0]);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(ClusterStatus::flat_of(c->status()->energy_coefficients),
                (std::vector<double>{1200000, 1, 2, 3, 4, 5, 6}));
      // The test does not call the consolidation itself, so a total of 5 can come from the handler
      // alone.
      EXPECT_EQ(c->status()->startd_total, 5) << "brought up to date before it was sent";
      // The unavailable machines are read into records of their own, not
      // into the registry's machines of the same names.
      ContextList<CvMachine>::cursor_t cur = nullptr;
      int listed = 0;
      for (CvMachine* m = c->status()->unavailable_machines().next(cur); m;
           m = c->status()->unavailable_machines().next(cur), ++listed) {
        // adopt takes over the reference that find_machine returned, so no rel_ref is needed here.
        auto known = Ref<Machine>::adopt(Machine::find_machine(m->name(), 1), "test");
        EXPECT_NE(static_cast<Machine*>(m), known.get()) << m->name();
        // A count of 1 means that the list's reference is the sole one on the decoded record.
        EXPECT_EQ(m->display_ref(), 1) << m->name();
      }
      // The four are n2, n4, n5 and n6, as in the first round of the cluster test.
      EXPECT_EQ(listed, 4);
    }
    for (Element* e : got) release_element(e);
  }
  CvConfig::set_this_cluster(nullptr);
}
