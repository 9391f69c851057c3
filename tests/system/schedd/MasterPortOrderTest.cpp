// The master port order of a parallel step at a running scheduling daemon:
// every machine of the step may report ready before the step's starter has
// reported the master task's port; no order goes out then (it would carry
// port -1), and the port's report sends it.
#include "tests/system/schedd/MachineClient.h"
#include "tests/system/schedd/StartOrderFixture.h"

namespace {
using namespace schedd_test;

class MasterPortOrder : public StartOrder {
 protected:
  // Submits a job whose first step is a parallel step of the parallel
  // launcher; answers the job's id.
  std::string submit_parallel() {
    return submit_built([this](const std::string& host, int number) { return three_step_job(host, number); },
                        [](Job* j) {
                          Job::cursor_t cur = nullptr;
                          Step* s = j->getFirstJobStep(cur);
                          s->mode(Step::PARALLEL);
                          s->getStepVars().setFlag(STEPVARS_FLAG_MPICHJOB);
                        });
  }
  // MpichReadyCmd from the step's first machine, as its starter sends it.
  bool mpich_ready(const std::string& sid, int port) {
    MachineClient c(schedd_port, kMachines[0], kMachines[0]);
    if (!c.ok()) return false;
    c.stream().encode();
    int command = MpichReadyCmd;
    string id(sid.c_str());
    return c.stream().route(command) && c.stream().route(id) && c.stream().route(port) &&
           c.stream().endofrecord(1);
  }
};

TEST_F(MasterPortOrder, NoOrderGoesOutBeforeThePortIsReported) {
  peers_on(kMachines);
  versions({CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION, CV_PROTOCOL_VERSION});
  std::string job = submit_parallel();
  std::string sid = job + ".0";
  // A step of the parallel launcher starts only on machines whose versions
  // are known: another step's start has the daemon learn them.
  ASSERT_EQ(start_order(job, 1, {kMachines[2]}), 1);
  ASSERT_TRUE(state_becomes(job + ".1", Step::STATE_PENDING));
  ASSERT_EQ(start_order(job, 0, {kMachines[0], kMachines[1]}), 1);
  ASSERT_TRUE(state_becomes(sid, Step::STATE_PENDING));
  Job::cursor_t c = nullptr;
  long dispatch = static_cast<long>(jobs[job]->getFirstJobStep(c)->dispatchTime());
  EXPECT_EQ(report(sid, kMachines[0], Status::STATE_READY, dispatch), 99);
  EXPECT_TRUE(log_has("Trying to send Master Port for step " + sid + "."));
  EXPECT_EQ(report(sid, kMachines[1], Status::STATE_READY, dispatch), 1);
  EXPECT_TRUE(log_has("The master port of step " + sid + " is not known yet."));
  EXPECT_TRUE(state_becomes(sid, Step::STATE_STARTING));
  std::string order =
      "H_SENDPORT: void KmDaemon::tryToSendMasterPort(ScheddStep*): Instantiated Hierachical "
      "Communique for step " +
      sid + ".";
  EXPECT_FALSE(log_has(order, 0)) << "no order with port -1";

  ASSERT_TRUE(mpich_ready(sid, 4711));
  EXPECT_TRUE(log_has("MPICH_READY: Received port 4711 for step " + sid + "."));
  EXPECT_TRUE(log_has(order));
}

}  // namespace
