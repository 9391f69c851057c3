// cvr_step_order: a test's stand-in for the scheduling daemon giving a host's
// execution daemon one of its direct orders about a step, for the rig's
// tests of what a starter answers in the states those orders bring about.
//
//   cvr_step_order preempt|resume <host> <step id>
//
// sends JobPreemptCmd 95 or JobResumeCmd 96 with the step id to the
// execution daemon of host, as the daemons send their requests: over the
// daemon's stream port, after the connection preamble, whose credential
// names the user the program runs as (the daemon carries the order out
// only for root or the product account on a machine of the cluster; run it
// as root in the scheduling daemon's host). The daemon answers neither
// order. Exit code 0 when the order was sent, 1 when it could not be (the
// reason on standard error), 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/common/ApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "net/MachineQueue.h"
#include "net/OutboundTransAction.h"
#include "util/CvError.h"
#include "util/Ref.h"
#include "util/String.h"

namespace {

constexpr int kDrainMs = 60000;

// The order: the step id in one record, nothing read back. sent is set by
// the try that wrote it whole; the queue retries a failed try twice.
class StepOrder : public OutboundTransAction {
 public:
  StepOrder(int command, const string& step_id, bool* sent)
      : OutboundTransAction(command, SockStream), step_id_(step_id), sent_(sent) {
    sender = CV_XactSchedd;
    receiver = CV_XactStartd;
  }
  void do_command() override {
    string sid = step_id_;
    status = stream->route(sid) && stream->endofrecord(1);
    if (status) *sent_ = true;
  }
  int reInit(int tries) override { return tries < 3 ? RETRY : REMOVE; }

 private:
  string step_id_;
  bool* sent_;
};

}  // namespace

int main(int argc, char** argv) {
  int command = argc == 4 && strcmp(argv[1], "preempt") == 0  ? JobPreemptCmd
                : argc == 4 && strcmp(argv[1], "resume") == 0 ? JobResumeCmd
                                                              : 0;
  if (!command) {
    fprintf(stderr, "usage: %s preempt|resume <host> <step id>\n", argv[0]);
    return 2;
  }
  const char* host = argv[2];
  std::unique_ptr<ApiProcess> process;
  try {
    process = std::make_unique<ApiProcess>();
    process->config();
  } catch (CvError* e) {
    delete e;
    fprintf(stderr, "%s: no configuration\n", argv[0]);
    return 1;
  }
  if (!process->config_complete || !CvConfig::this_cluster) {
    fprintf(stderr, "%s: no configuration\n", argv[0]);
    return 1;
  }
  int port = CvConfig::this_cluster->get_startd_stream_port();
  // The queue's worker writes sent; should the worker outlive the wait,
  // the flag stays where it can write it.
  bool* sent = new bool(false);
  Ref<OutboundTransAction> order(new StepOrder(command, string(argv[3]), sent), "cvr_step_order");
  auto queue = Ref<MachineQueue>::adopt(new MachineQueue(host, port, SockStream, AfInet), nullptr);
  {
    auto machine = Ref<Machine>::adopt(Machine::get_machine(host), "cvr_step_order");
    queue->setMachine(machine.get());
  }
  bool drained = queue->enQueue(order.get()) && queue->drainQueue(kDrainMs) == 1;
  queue->shutdown();
  if (!drained || !*sent) {
    fprintf(stderr, "%s: the %s order for %s did not reach %s\n", argv[0], argv[1], argv[3], host);
    return 1;
  }
  delete sent;
  return 0;
}
