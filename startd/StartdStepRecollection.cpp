// The status roll-up asked to start over for a step whose reports may have
// been lost (its starter answered a ping after a restart, or it was rebuilt
// from its terminated file): every node below this one is ordered to verify
// the step, which makes each report its status up the tree again.
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/Job.h"
#include "net/CvRouteDaemon.h"
#include "StartdJobCmd.h"
#include "StartdStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"

int StartdStep::reCollectHierStatus() {
  const char* fn = __PRETTY_FUNCTION__;
  if (_hstate == Status::STATE_UNINITIALIZED) {
    dprintfx(D_HIERARCHICAL, "%s: No need to recollect status from children.\n", id().c_str());
    return 0;
  }
  // The open cycle is abandoned, its job reference with it; what it
  // collected stays until the next send.
  resetHierarchicalStatus();
  releaseHierarchicalCycle();
  if (_children <= 0 || all_children.size() <= 1) {
    dprintfx(D_HIERARCHICAL, "%s: No child to recollect status from.\n", id().c_str());
    return 0;
  }
  Ref<HierarchicalCommunique> hc(new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0), fn);
  // The order travels the tree the step was started on.
  hc->fanout(_fan_out > 0 ? _fan_out : HierarchicalCommunique::configuredFanout(CvConfig::this_cluster));
  for (int i = 0; i < all_children.size(); ++i) {
    dprintfx(D_HIERARCHICAL, "%s: The child (%s) is added to destination list.\n", id().c_str(),
             all_children[i].c_str());
    hc->destination(all_children[i].c_str());
  }
  Ref<StartdJobCmd> order(new StartdJobCmd, fn);
  order->stepId(id());
  order->command(VerifyJobCmd);
  order->dispatchTime(static_cast<long>(dispatchTime()));
  hc->setData(order.get());
  // A node that the order cannot reach is reported to the scheduling
  // daemon, as for the orders it sends itself.
  if (job()) hc->setOriginator(job()->scheddHost().c_str());
  // The thread's own reference; forward releases it.
  Ref<HierarchicalCommunique> fwd(hc.get(), "HierarchicalCommunique::forward");
  ThreadAttrs attrs;
  if (Thread::start(attrs, HierarchicalCommunique::forward, fwd.get(), 0, "Send Hierarchical Message") < 0) {
    dprintfx(D_ALWAYS, "%s: Cannot send the verify order of step %s to its children.\n", fn, id().c_str());
    return 0;
  }
  (void)fwd.release();
  return 1;
}
