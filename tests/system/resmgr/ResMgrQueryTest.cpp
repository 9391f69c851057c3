// The resource manager's query commands as a running program answers them:
// the jobs that the scheduling daemons' job events entered (31), the
// job-queue summary (231) and the machines that reported (32), each answer
// closed by the ending integer that the authenticated identity decides. The
// scheduling and execution daemons and the query client are played by
// connections from this process; a private MUNGE daemon proves who they are
// (root, the user the tests run as).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/common/JobSummary.h"
#include "api/common/QueryParms.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "tests/system/common/FreePort.h"
#include "tests/system/resmgr/ResMgrFixture.h"
#include "util/testing/FileText.h"

namespace {

void release_all(std::vector<Element*>& v) {
  for (Element* e : v) release_element(e);
  v.clear();
}

class ResMgrQuery : public ResMgrFixture {
 protected:
  ResMgrQuery() : ResMgrFixture("resmgrquery") {}
  void start(const std::string& admin) {
    write_config(admin, free_port(), free_port(),
                 "[machine group rack]\n"
                 "[machine 127.0.0.5]\ncpus = 1\nmachine_group = rack\n"
                 "[machine 127.0.0.7]\ncpus = 1\nmachine_group = rack\n");
    launch();
  }
  // The program with admin as administrator and the two jobs entered.
  void startWithJobs(const std::string& admin) {
    start(admin);
    if (!HasFatalFailure()) enter_jobs();
  }
};

std::set<std::string> job_ids(const std::vector<Element*>& got) {
  std::set<std::string> ids;
  for (Element* e : got)
    if (auto* j = dynamic_cast<Job*>(e)) ids.insert(j->id().c_str());
  return ids;
}

}  // namespace

TEST_F(ResMgrQuery, JobsAndSummaryEndWithTheAdministratorFlagOfTheAuthenticatedUser) {
  const std::set<std::string> both = {"127.0.0.5.1", "127.0.0.5.2"};
  startWithJobs("root");
  {
    ResMgrClient client(port, "client.test");
    ASSERT_TRUE(client.ok());
    std::vector<Element*> got;
    int ending = -1;
    ASSERT_TRUE(client.query(QueryJobsCmd, QUERY_ALL, "root", got, ending));
    EXPECT_EQ(job_ids(got), both);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(ending, 1) << "root is an administrator";
    release_all(got);

    // The same connection goes on with the summary.
    ASSERT_TRUE(client.query(QueryJobQueueSummaryCmd, QUERY_ALL, "root", got, ending));
    ASSERT_EQ(got.size(), 1u);
    auto* sum = dynamic_cast<JobSummary*>(got[0]);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->Name, string(""));
    EXPECT_EQ(sum->RunningCount, 1);
    EXPECT_EQ(sum->WaitingCount, 1);
    EXPECT_EQ(sum->HeldCount, 1);
    EXPECT_EQ(ending, 1);
    release_all(got);

    ASSERT_TRUE(client.query(QueryJobQueueSummaryCmd, QUERY_USER, "root", got, ending));
    EXPECT_EQ(got.size(), 2u) << "one summary per owner";
    release_all(got);
  }
  EXPECT_TRUE(log_has("QueryJobs: by root from"));
  stop();

  // Root is no administrator now; naming an administrator changes nothing.
  startWithJobs("alice");
  ResMgrClient client(port, "client.test");
  ASSERT_TRUE(client.ok());
  std::vector<Element*> got;
  int ending = -1;
  ASSERT_TRUE(client.query(QueryJobsCmd, QUERY_ALL, "alice", got, ending));
  EXPECT_EQ(job_ids(got), both);
  EXPECT_EQ(ending, 0);
  release_all(got);
}

TEST_F(ResMgrQuery, UnreadableJobQueryParametersGetTheEndingIntegerAlone) {
  startWithJobs("root");
  ResMgrClient client(port, "client.test");
  ASSERT_TRUE(client.ok());
  std::vector<Element*> got;
  int ending = -1;
  // An integer where the parameters belong.
  auto bad = [](CvStream& s) {
    Element* e = Element::allocate_int(7);
    int ok = s.route(e);
    e->deallocate();
    return ok != 0;
  };
  ASSERT_TRUE(client.query(QueryJobsCmd, bad, got, ending));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(ending, 0);
  EXPECT_TRUE(log_has("QueryJobs: cannot receive the query parameters"));
}

TEST_F(ResMgrQuery, MachineQueryShowsReportedMachinesOnly) {
  start("root");
  {
    ResMgrClient startd(port, "127.0.0.5");
    ASSERT_TRUE(startd.ok());
    CvMachine m("127.0.0.5");
    m.set_startd_state(string("Idle"));
    m.set_cpus(4);
    ASSERT_TRUE(startd.startdReport(m));
    ASSERT_TRUE(log_has("Marking startd available in machine object for 127.0.0.5"));
  }
  ResMgrClient client(port, "client.test");
  ASSERT_TRUE(client.ok());
  std::vector<Element*> got;
  int ending = -1;
  // Group name ("" for a single machine) and machine name of what came.
  auto names = [](const std::vector<Element*>& got) {
    std::set<std::string> out;
    for (Element* e : got) {
      if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
        struct Names {
          std::set<std::string>* into;
          std::string group;
          void operator()(const string& n) { into->insert(group + "/" + n.c_str()); }
        } collect{&out, g->getMyName().c_str()};
        g->traverseMemberMachineNames(collect);
      } else if (auto* m = dynamic_cast<CvMachine*>(e)) {
        out.insert(std::string("/") + m->name());
      }
    }
    return out;
  };
  ASSERT_TRUE(client.query(QueryMachinesCmd, QUERY_ALL, "root", got, ending));
  EXPECT_EQ(names(got), std::set<std::string>{"rack/127.0.0.5"}) << "127.0.0.7 never reported";
  EXPECT_EQ(ending, 0) << "the machine query names no user";
  release_all(got);

  auto* q = new QueryParms(CMD_FROM_USER);
  q->get_ref("test");
  q->Flag = QUERY_HOST;
  q->HostList.insert(string("127.0.0.7"));
  q->HostList.insert(string("127.0.0.5"));
  ASSERT_TRUE(client.query(QueryMachinesCmd, q, got, ending));
  q->rel_ref("test");
  EXPECT_EQ(names(got), std::set<std::string>{"/127.0.0.5"});
  EXPECT_EQ(ending, 0);
  release_all(got);
}
