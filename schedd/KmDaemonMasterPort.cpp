// The master port of a parallel batch step: once every machine of the step
// is ready, one hierarchical message tells all of them the port of the
// step's master task and the master host.
#include "config/CvMachine.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "HierarchicalSend.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddMasterPort.h"
#include "ScheddStep.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
// True when the first count entries of the step's machine list all hold a
// ready status. A list shorter than the step's machines (not built yet) or an
// empty step is not ready: there is no master host to name.
bool all_machines_ready(ScheddStep* ss, KmStep* step) {
  int count = step->machineCount();
  if (count <= 0 || count > ss->machineListCount() || !ss->machine_list) return false;
  for (int i = 0; i < count; ++i) {
    CvMachine* m = ss->machine_list[i];
    Status* st = m ? step->machineStatus(m->name()) : nullptr;
    if (!st || st->state() != Status::STATE_READY) return false;
  }
  return true;
}
}  // namespace

void KmDaemon::tryToSendMasterPort(ScheddStep* ss) {
  const char* fn = "void KmDaemon::tryToSendMasterPort(ScheddStep*)";
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  Job* job = step->job();
  if (job && job->stepType() == Job::INTERACTIVE) return;
  const char* sid = step->id().c_str();
  dprintfx(D_FULLDEBUG | D_TRANSACTION, "%s: Trying to send Master Port for step %s.\n", fn, sid);
  // Nothing records a send: a later status or port report calls again.
  if (!all_machines_ready(ss, step)) return;
  if (step->mode() != Step::PARALLEL) return;
  // The machines may all be ready before the starter has reported the
  // master task's port: a port of -1 would send the tasks nowhere. The
  // port's own report calls again.
  if (ss->master_port < 0) {
    dprintfx(D_FULLDEBUG, "%s: The master port of step %s is not known yet.\n", fn, sid);
    return;
  }

  auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 1);
  hc->get_ref(fn);
  dprintfx(D_HIERARCHICAL, "H_SENDPORT: %s: Instantiated Hierachical Communique for step %s.\n", fn, sid);
  for (int i = 0; i < ss->machineListCount(); ++i) {
    CvMachine* m = ss->machine_list[i];
    if (!m) continue;
    hc->destination(m->name());
    dprintfx(D_HIERARCHICAL, "H_SENDPORT: %s: Added destination machine %s for step %s.\n", fn, m->name(),
             sid);
  }

  dprintfx(D_HIERARCHICAL, "H_SENDPORT: %s: Instantiating Job Start Order for step %s.\n", fn, sid);
  auto* order = new ScheddMasterPort;
  order->get_ref(fn);
  order->setStepId(step->id());
  order->masterPort(ss->master_port);
  order->masterHost(string(ss->machine_list[0]->name()));
  dprintfx(D_HIERARCHICAL, "H_SENDPORT: %s: The step task instance count is %d.\n", sid,
           step->taskInstanceCount());
  dprintfx(D_HIERARCHICAL,
           "H_SENDPORT:%s:Set ScheddMasterPort as data for HierarchicalCommunique for step %s.\n", fn, sid);
  hc->setData(order);
  string self = local_host_name();
  hc->setOriginator(self.c_str());
  dprintfx(D_HIERARCHICAL, "H_SENDPORT: %s: HC originator is %s for step %s.\n", fn, self.c_str(), sid);

  // The sending thread holds its own reference on the communique, which
  // holds the order.
  if (start_root_send(hc) < 0)
    dprintfx(D_ALWAYS, "%s: Cannot start a thread to send the master port for step %s.\n", fn, sid);
  order->rel_ref(fn);
  hc->rel_ref(fn);
}
