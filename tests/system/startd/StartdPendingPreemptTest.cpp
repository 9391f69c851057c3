// A preempt order for a step whose starter has not yet reported it ready is
// held, not carried out, and a resume order before readiness only cancels
// it: neither stops nor resumes anything, and the starter gets no order.
// Both still record their accounting events, which a step with detailed
// accounting takes as usage snapshots: the second one shows that the
// resume has been dealt with. Process tracking is on (a private freezer
// group), without which a preempt is refused outright.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "job/Job.h"
#include "job/Step.h"
#include "tests/system/startd/StartdFixture.h"
#include "util/testing/PrivateFreezer.h"

namespace {
using namespace startd_test;

class StartdPendingPreempt : public StartdProgram {};

TEST_F(StartdPendingPreempt, APreemptBeforeReadinessIsHeldAndAResumeCancelsIt) {
  PrivateFreezer freezer;
  if (!freezer.ok()) GTEST_SKIP() << freezer.why();
  freezer.use();
  // A starter that stays and never reports the step.
  write_file(dir.file("starter.sh"),
             "#!/bin/sh\necho \"$0 $*\" >> " + dir.file("starter.argv") + "\nexec sleep 600\n");
  // With the usage traces (one line per snapshot; the periodic ones come
  // only after minutes).
  configure("PROCESS_TRACKING = 1\n");
  std::string cfg = read_file(dir.file("cluster.cfg"));
  const std::string debug = "STARTD_DEBUG = D_FULLDEBUG D_TRANSACTION";
  ASSERT_NE(cfg.find(debug), std::string::npos);
  cfg.replace(cfg.find(debug), debug.size(), debug + " 0x8000000000");
  write_file(dir.file("cluster.cfg"), cfg);
  start();
  ASSERT_TRUE(running()) << read_file(log());
  const std::string sid = local_host_name().c_str() + std::string(".41.0");
  Job* job = make_job(sid, 6000, "batch");
  Job::cursor_t cur = nullptr;
  Step* step = job->getFirstJobStep(cur);
  step->setOldestCVVersion(CV_PROTOCOL_VERSION);
  step->acctFlags(Step::ACCTING_ON | Step::ACCTING_DETAIL);
  EXPECT_EQ(send_direct(job), 1);
  job->rel_ref("startd test");
  ASSERT_TRUE(eventually([&] { return count_lines(argv_log(), "Corva_starter") == 1; }, 30000)) << argv_log();
  const std::string snapshot = "cpu usage after scaling for " + sid + " (PID=";
  auto order = [&](int command) {
    std::unique_ptr<CvStream> s;
    return send_step_request(s, CV_XactSchedd, command, sid);
  };

  EXPECT_EQ(order(JobPreemptCmd), 0);
  EXPECT_TRUE(log_has("JOB_PREEMPT: step " + sid +
                      " has not reached READY state, setting a pending preempt request."));
  EXPECT_TRUE(eventually([&] { return count_lines(read_file(log()), snapshot) == 1; }, 30000));
  EXPECT_EQ(order(JobResumeCmd), 0);
  EXPECT_TRUE(log_has("JOB_RESUME: received resume order for " + sid));
  EXPECT_TRUE(eventually([&] { return count_lines(read_file(log()), snapshot) == 2; }, 30000))
      << read_file(log());
  const std::string text = read_file(log());
  for (const char* never : {"stop: Starter", "Sending preempt trans to starter", "Sending unpreempt trans to starter",
                            "resume: Resumed Starter"})
    EXPECT_EQ(text.find(never), std::string::npos) << never;
}

}  // namespace
