// A queue the master makes leaves the machine registry as it was: a record
// made for a queue would read as a machine stanza with every value at 0, and
// the next reconfiguration would stop this machine's daemons.
#include <gtest/gtest.h>

#include "MasterQueues.h"
#include "net/Machine.h"
#include "net/OutboundTransAction.h"
#include "thread/Thread.h"
#include "util/Ref.h"

namespace {

class Order : public OutboundTransAction {
 public:
  Order() : OutboundTransAction(45, SockStream) {}
  void do_command() override { status = stream->endofrecord(1); }
  int reInit(int) override { return DEQUEUE; }
};

TEST(MasterQueuesMachineTest, QueuesMakeNoMachineRecord) {
  Thread::initialize();
  // A loopback address of its own: no name to resolve, nobody listening.
  const char* host = "127.0.0.63";
  ASSERT_EQ(Machine::find_machine(host, 1), nullptr);
  {
    MasterQueues q(host);
    MasterQueues::Ports p;
    p.startd = p.schedd = p.regmgr = p.master_stream = 1;
    q.setPorts(p);
    for (int i = 0; i < 4; ++i) {
      Ref<Order> order(new Order, nullptr);
      if (i == 0) q.queueLocalStartd(order.get());
      if (i == 1) q.queueLocalSchedd(order.get());
      if (i == 2) q.queueRegionalManager(order.get());
      if (i == 3) q.queueStreamMasterOf(host, order.get());
    }
    q.shutdown();
  }
  Machine* m = Machine::find_machine(host, 1);
  EXPECT_EQ(m, nullptr);
  if (m) m->rel_ref("Machine::find_machine");
  Thread::loseControl();
}

}  // namespace
