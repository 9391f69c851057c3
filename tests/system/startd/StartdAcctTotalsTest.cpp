// The execution daemon's periodic accounting: with JOB_ACCT_Q_POLICY short,
// each running step whose totals this node reports sends them to its
// scheduling daemon (AcctUpdateCmd 60) at every pass: a step with detailed
// accounting, and any step with nodes below protocol version 220; a step of
// version 220 or later without detailed accounting never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job/Job.h"
#include "job/Step.h"
#include "tests/system/startd/StartdFixture.h"

namespace {
using namespace startd_test;

class StartdAcctTotals : public StartdProgram {};

int updates_for(const std::vector<std::string>& got, const std::string& sid) {
  return static_cast<int>(std::count(got.begin(), got.end(), sid));
}

TEST_F(StartdAcctTotals, TotalsGoOutForDetailedAccountingAndOlderNodesOnly) {
  // A starter that stays, so that every step keeps a running starter.
  write_file(dir.file("starter.sh"),
             "#!/bin/sh\necho \"$0 $*\" >> " + dir.file("starter.argv") + "\nexec sleep 600\n");
  configure("POLLING_FREQUENCY = 1\nJOB_ACCT_Q_POLICY = 1\nJOB_LIMIT_POLICY = 1\n");
  start();
  ASSERT_TRUE(running()) << read_file(log());
  EXPECT_TRUE(log_has("Configuration keyword: JOB_ACCT_Q_POLICY = 1 seconds"));

  struct Case {
    const char* name;
    std::string sid;
    int version;
    int acct_flags;
    bool sends;
  } cases[] = {
      {"detailed accounting", local_host_name().c_str() + std::string(".21.0"), CV_PROTOCOL_VERSION,
       Step::ACCTING_ON | Step::ACCTING_DETAIL, true},
      {"older nodes", local_host_name().c_str() + std::string(".22.0"), 219, Step::ACCTING_ON, true},
      {"220 and later without detail", local_host_name().c_str() + std::string(".23.0"), CV_PROTOCOL_VERSION,
       Step::ACCTING_ON, false},
  };
  int dispatch = 5000;
  for (const Case& c : cases) {
    Job* job = make_job(c.sid, ++dispatch, "batch");
    Job::cursor_t cur = nullptr;
    Step* s = job->getFirstJobStep(cur);
    s->setOldestCVVersion(c.version);
    s->acctFlags(c.acct_flags);
    EXPECT_EQ(send_direct(job), 1) << c.name;
    job->rel_ref("startd test");
  }
  ASSERT_TRUE(eventually([&] { return count_lines(argv_log(), "Corva_starter") == 3; }, 30000)) << argv_log();

  // Three passes' worth of the reporting steps' totals; by then the silent
  // step has had the same passes.
  bool got = schedd.waitForAcct(
      [&](const std::vector<std::string>& ids) {
        for (const Case& c : cases)
          if (c.sends && updates_for(ids, c.sid) < 3) return false;
        return true;
      },
      60000);
  std::vector<std::string> ids = schedd.acctUpdates();
  EXPECT_TRUE(got) << ids.size() << " updates\n" << read_file(log());
  for (const Case& c : cases) {
    if (!c.sends) {
      EXPECT_EQ(updates_for(ids, c.sid), 0) << c.name;
    }
  }
  EXPECT_EQ(read_file(log()).find("unable to queue status file"), std::string::npos);
}

}  // namespace
