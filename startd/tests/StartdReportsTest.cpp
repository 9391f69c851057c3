// The execution daemon's job counters and its region manager binding
// without a configuration: which step events count, how a region's
// manager list reads, what a change of region manager leaves behind, and
// the threshold past which a silent central manager is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvCluster.h"
#include "config/CvKeywordStanza.h"
#include "config/CvMachine.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "RegionManagerBinding.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "util/Ref.h"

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

// Without configuration the threshold is 300 s of heartbeat times 6
// missed beats, the region manager's too: a central manager silent that
// long is not yet reported, one second more is, to the master of this node.
TEST(StartdReportsTest, CmRecoveryReportsToTheMasterPastTheManagerThreshold) {
  struct MasterQueueStartd : Startd {
    MasterQueueStartd() : Startd(1) {}
    int queueStreamMaster(OutboundTransAction* t) override {
      queued.emplace_back(t, "test");
      return 1;
    }
    std::vector<Ref<OutboundTransAction>> queued;
  };
  string host_before = local_host_name();
  Machine::setFactory(&StartdMachine::createStartdMachine);
  set_local_host_name("cm-recovery-node.example");
  ASSERT_EQ(Startd::managerTimeoutThreshold(), 1800);
  MasterQueueStartd d;
  EXPECT_EQ(d.cmRecovery("cm1.example", 1800), 1800);
  EXPECT_TRUE(d.queued.empty());
  EXPECT_EQ(d.cmRecovery("cm1.example", 1801), 1801);
  ASSERT_EQ(d.queued.size(), 1u);
  auto* t = dynamic_cast<CMtimeoutOutboundTransaction*>(d.queued[0].get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->central_manager, string("cm1.example"));
  d.queued.clear();
  Machine::setFactory(nullptr);
  Machine::clearRegistry();
  set_local_host_name(host_before.c_str());
}

// A region manager that the node binds to at a reading, or changes to at
// the master's word, is taken to speak at least version 230: one never
// heard from, or known older, would otherwise get the oldest record forms.
TEST(StartdReportsTest, ABoundRegionManagerSpeaksAtLeastVersion230) {
  struct Case {
    const char* name;
    int before;  // -1: never heard from
    int after;
  } cases[] = {{"rm-unheard.example", -1, 230},
               {"rm-old.example", 229, 230},
               {"rm-current.example", 230, 230},
               {"rm-newer.example", 231, 231}};
  CvKeywordStanza::register_kinds();
  CvCluster cluster;
  for (bool by_binding : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (by_binding ? " bound at a reading" : " changed to"));
      {
        auto m = Ref<Machine>::adopt(Machine::get_machine(c.name), "test");
        if (c.before != -1) m->setVersion(c.before);
      }
      RegionManagerBinding b;
      if (by_binding) {
        auto region = Ref<CvConfig>(CvConfig::add_stanza("region-under-test", CV_RegionType), "test");
        ASSERT_TRUE(region);
        dynamic_cast<CvKeywordStanza&>(*region).set_keyword("region_mgr_list", c.name);
        b.bind(&cluster, "region-under-test", "test");
      } else {
        b.change(c.name, "test");
      }
      EXPECT_TRUE(b.bound());
      auto m = Ref<Machine>::adopt(Machine::find_machine(c.name, 1), "test");
      EXPECT_EQ(m->getLastKnownVersion(), c.after);
      EXPECT_EQ(m->getVersion(), c.after);
      b.shutdown();
      Machine::clearRegistry();
    }
  }
  CvConfig::initialize();
  CvConfig::register_stanza_kind(CV_RegionType, nullptr, "CvRegion");
  CvConfig::register_stanza_kind(CV_UserType, nullptr, "CvUser");
  CvConfig::register_stanza_kind(CV_GroupType, nullptr, "CvGroup");
}

}  // namespace
