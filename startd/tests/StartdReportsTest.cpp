// The execution daemon's job counters and its region manager binding
// without a configuration: which step events count, how a region's
// manager list reads, and what a change of region manager leaves behind.
#include <gtest/gtest.h>

#include <vector>

#include "job/Status.h"
#include "RegionManagerBinding.h"
#include "Startd.h"

namespace {

TEST(StartdReportsTest, JobCountersCountTheirSixEventsOnly) {
  Startd d(1);
  for (Status::state_code s : {Status::STATE_PENDING, Status::STATE_SUSPENDED, Status::STATE_COMPLETED,
                               Status::STATE_REJECTED, Status::STATE_REMOVED, Status::STATE_VACATED,
                               Status::STATE_RUNNING, Status::STATE_READY, Status::STATE_PREEMPTED})
    d.incrJobCount(s);
  d.incrJobCount(Status::STATE_COMPLETED);
  EXPECT_EQ(d.jobCounts(), (std::vector<int>{1, 1, 2, 1, 1, 1}));
}

TEST(StartdReportsTest, RegionManagerListsReadNamesInOrder) {
  struct Case {
    const char* value;
    std::vector<const char*> names;
  } cases[] = {{nullptr, {}},
               {"", {}},
               {"rm1", {"rm1"}},
               {"rm1 rm2,rm3", {"rm1", "rm2", "rm3"}},
               {" , rm1,, \trm2 ", {"rm1", "rm2"}}};
  for (const Case& c : cases) {
    std::vector<string> got = RegionManagerBinding::parseList(c.value);
    ASSERT_EQ(got.size(), c.names.size()) << (c.value ? c.value : "(none)");
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], string(c.names[i]));
  }
}

// Names that are no machine of the cluster bind nothing: the change is
// followed (so a later change knows whom it leaves) but nothing can be
// queued, and the daemon falls back to the resource manager.
TEST(StartdReportsTest, AChangeRemembersTheManagerLeftAndQueuesNothingUnbound) {
  RegionManagerBinding b;
  EXPECT_EQ(b.change("unknown-rm1", "test"), string()) << "from no manager: nobody to tell";
  EXPECT_EQ(b.name(), string("unknown-rm1"));
  EXPECT_FALSE(b.bound());
  EXPECT_EQ(b.change("unknown-rm1", "test"), string()) << "the same manager again";
  EXPECT_EQ(b.change("unknown-rm2", "test"), string("unknown-rm1"));
  EXPECT_EQ(b.queue(nullptr), 0);
  EXPECT_EQ(b.silence(), 0);
  b.shutdown();
  EXPECT_EQ(b.change("unknown-rm3", "test"), string()) << "nothing after shutdown";
}

}  // namespace
