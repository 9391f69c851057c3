// The status that a running resource manager sends with the cluster (18)
// and with a machine group (230): counts over the machines whose daemons
// reported, the machines that are not fully available and a group's
// summary of its members. The execution daemons and the query client are
// played by connections from this process; a private MUNGE daemon proves
// who they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupStatus.h"
#include "config/ScheddState.h"
#include "fwork/AllCommands.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/Eventually.h"

namespace {

void release_all(std::vector<Element*>& v) {
  for (Element* e : v) release_element(e);
  v.clear();
}

// What one machine's execution daemon reports.
struct Report {
  const char* host;
  const char* startd_state;
  int schedd_state;  // -1: no scheduling daemon runs there
  int total_jobs;
  int running_tasks;
};

class ResMgrStatusQuery : public ResMgrFixture {
 protected:
  ResMgrStatusQuery() : ResMgrFixture("resmgrstatus") {}
  // Three machines of the group "rack"; 127.0.0.8 never reports.
  void start() {
    write_config("root", free_port(), free_port(),
                 "[machine group rack]\n"
                 "[machine 127.0.0.5]\ncpus = 1\nmachine_group = rack\n"
                 "[machine 127.0.0.7]\ncpus = 1\nmachine_group = rack\n"
                 "[machine 127.0.0.8]\ncpus = 1\nmachine_group = rack\n");
    launch();
  }
  void report(const Report& r) {
    ResMgrClient startd(port, r.host);
    ASSERT_TRUE(startd.ok());
    CvMachine m(r.host);
    m.set_startd_state(string(r.startd_state));
    m.set_startd_runs_here(1);
    m.set_startd_running(r.running_tasks);
    m.set_schedd_runs_here(r.schedd_state >= 0);
    m.set_schedd_state(r.schedd_state >= 0 ? r.schedd_state : scheddDown);
    m.set_int(CV_VarScheddTotalJobs, r.total_jobs);
    m.set_cpus(1);
    ASSERT_TRUE(startd.startdReport(m));
  }
  // The one object a query of cmd with QUERY_ALL answers, as a T with one
  // reference the caller releases; null when the answer was other.
  template <class T>
  T* ask_one(int cmd) {
    ResMgrClient client(port, "client.test");
    if (!client.ok()) return nullptr;
    std::vector<Element*> got;
    int ending = -1;
    if (!client.query(cmd, QUERY_ALL, "root", got, ending) || ending != 0 || got.size() != 1) {
      release_all(got);
      return nullptr;
    }
    T* t = dynamic_cast<T*>(got[0]);
    if (!t) {
      release_all(got);
      return nullptr;
    }
    t->get_ref("test");
    return t;
  }
};

std::vector<std::string> names_of(ClusterStatus& s) {
  std::vector<std::string> out;
  ContextList<CvMachine>::cursor_t c = nullptr;
  for (CvMachine* m = s.unavailable_machines().next(c); m; m = s.unavailable_machines().next(c))
    out.push_back(std::string(m->name()) + ":" + m->get_startd_state().c_str());
  return out;
}

std::vector<std::string> std_names(Vector<string>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size(); ++i) out.push_back(v[i].c_str());
  return out;
}

}  // namespace

TEST_F(ResMgrStatusQuery, ClusterAndGroupStatusCountTheReportedMachines) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  report({"127.0.0.5", "Busy", scheddRunning, 4, 2});
  ASSERT_FALSE(HasFatalFailure());
  report({"127.0.0.7", "Idle", -1, 0, 0});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(log_has("Marking startd available in machine object for 127.0.0.7"));
  report({"127.0.0.7", "Down", -1, 0, 0});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(log_has("Startd on machine 127.0.0.7 is down"));

  // The cluster: 127.0.0.8 never reported, counts nowhere and is absent.
  CvCluster* cluster = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        if (cluster) cluster->rel_ref("test");
        cluster = ask_one<CvCluster>(QueryClustersCmd);
        return cluster && cluster->status()->startd_total == 2 && cluster->status()->startd_available == 1;
      },
      30000));
  ClusterStatus& s = *cluster->status();
  EXPECT_EQ(s.schedd_total, 1);
  EXPECT_EQ(s.schedd_available, 1);
  EXPECT_EQ(s.job_steps_in_queue, 4);
  EXPECT_EQ(s.tasks_running, 2);
  EXPECT_EQ(names_of(s), std::vector<std::string>{"127.0.0.7:Down"}) << "the down execution daemon";
  EXPECT_EQ(std_names(s.absent_machines), std::vector<std::string>{"127.0.0.8"})
      << "the configured machine that never reported";
  EXPECT_EQ(cluster->get_strings(CV_VarMachineList).size(), 3) << "the configuration's machines travel";
  EXPECT_EQ(cluster->get_resource_manager().empty(), false);
  cluster->rel_ref("test");

  // The group's summary of its reported members.
  CvMachineGroup* rack = ask_one<CvMachineGroup>(QueryMachineGroupCmd);
  ASSERT_NE(rack, nullptr);
  EXPECT_STREQ(rack->getMyName().c_str(), "rack");
  MachineGroupStatus& g = *rack->status();
  EXPECT_STREQ(g.range.c_str(), "127.0.0.5 127.0.0.7");
  EXPECT_EQ(g.num_machs, 2);
  EXPECT_EQ(g.explicitly_defined_machines.size(), 2) << "both have a machine stanza";
  struct Count {
    const char* what;
    int got, want;
  } counts[] = {
      {"schedd_total", g.schedd_total, 1},         {"schedd_avail", g.schedd_avail, 1},
      {"schedd_running", g.schedd_running, 1},     {"schedd_total_job_steps", g.schedd_total_job_steps, 4},
      {"startd_total", g.startd_total, 2},         {"startd_avail", g.startd_avail, 1},
      {"startd_down", g.startd_down, 1},           {"startd_busy", g.startd_busy, 1},
      {"startd_idle", g.startd_idle, 0},           {"startd_total_running_tasks", g.startd_total_running_tasks, 2},
  };
  for (const Count& c : counts) EXPECT_EQ(c.got, c.want) << c.what;
  rack->rel_ref("test");
}
