// The daemons' report of a silent central manager to the master of their
// machine: only past the threshold, only with an own machine record, and
// a notice the master queue refuses is logged as not queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/CMtimeoutOutboundTransaction.h"
#include "fwork/CvNetProcess.h"
#include "net/LocalHost.h"
#include "util/Ref.h"
#include "util/testing/CaptureLog.h"

namespace {

// Keeps what is queued to the master instead of sending it.
class MasterQueueDaemon : public CvNetProcess {
 public:
  int queueStreamMaster(OutboundTransAction* t) override {
    if (!accepts) return 0;
    queued.emplace_back(t, "test");
    return 1;
  }
  bool accepts = true;
  std::vector<Ref<OutboundTransAction>> queued;
};

TEST(CmTimeoutToMasterTest, OnlyASilenceAboveTheThresholdReachesTheMaster) {
  struct Case {
    const char* what;
    int timeout;
    bool own_record;  // this host is a CvMachine of the registry
    bool queue_accepts;
    bool queued;
    const char* logged;  // null: nothing at all
  } cases[] = {
      {"equal to the threshold", 60, true, true, false, nullptr},
      {"below the threshold", 10, true, true, false, nullptr},
      {"one second above", 61, true, true, true,
       "cmRecovery: CM \"cm1.example\" timed out after 61 seconds."},
      {"no own machine record", 61, false, true, false,
       "cmRecovery: Unable to queue CMtimeout to own-none.example."},
      {"no master queue", 61, true, false, false, "cmRecovery: Unable to queue CMtimeout to own-cv.example."},
  };
  string host_before = local_host_name();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain Machine stands for a host the process keeps no record of.
    Machine::setFactory(c.own_record ? &CvMachine::allocMachine : nullptr);
    const char* host = c.own_record ? "own-cv.example" : "own-none.example";
    set_local_host_name(host);
    MasterQueueDaemon d;
    d.accepts = c.queue_accepts;
    CaptureLog log(D_ALWAYS);
    EXPECT_EQ(d.cmTimeoutToMaster("cm1.example", c.timeout, 60), c.timeout);
    ASSERT_EQ(d.queued.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      auto* t = dynamic_cast<CMtimeoutOutboundTransaction*>(d.queued[0].get());
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->command(), 66);
      EXPECT_EQ(t->central_manager, string("cm1.example"));
    }
    if (c.logged)
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    else
      EXPECT_EQ(log.text(), "");
  }
  Machine::setFactory(nullptr);
  Machine::clearRegistry();
  set_local_host_name(host_before.c_str());
}

}  // namespace
