#include "KmStep.h"

#include "config/CvMachine.h"
#include "fwork/CvNetProcess.h"
#include "QueryMachineVersionOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "thread/SemaphoreGuard.h"
#include "util/Debug.h"

Step* KmStep::createKmStep() {
  return new KmStep;
}

Status::state_code KmStep::establishMachineState() {
  switch (state()) {
    case STATE_PENDING:
      return Status::STATE_PENDING;
    case STATE_STARTING:
      return Status::STATE_READY;
    case STATE_RUNNING:
    case STATE_COMPLETE_PENDING:
    case STATE_REJECT_PENDING:
    case STATE_REMOVE_PENDING:
    case STATE_VACATE_PENDING:
    case STATE_PREEMPT_PENDING:
      return Status::STATE_RUNNING;
    case STATE_COMPLETED:
      return Status::STATE_COMPLETED;
    case STATE_REMOVED:
      return Status::STATE_REMOVED;
    case STATE_PREEMPTED:
    case STATE_RESUME_PENDING:
      return Status::STATE_PREEMPTED;
    default:
      return Status::STATE_UNINITIALIZED;
  }
}

void KmStep::getStartdNodes(Vector<Vector<string>>& nodes) {
  if (nodes.size() == 0) nodes.insert(Vector<string>(0, 5));
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = getFirstMachine(c); m; m = getNextMachine(c)) nodes[0].insert(string(m->name()));
}

void KmStep::updateOldestCVVersion() {
  const char* fn = "void KmStep::updateOldestCVVersion()";
  MachineAttrSet<Status>::cursor_t c = nullptr;
  bool first = true;
  for (CvMachine* m = getFirstMachine(c); m; m = getNextMachine(c)) {
    dprintfx(D_LOCKING, "%s: Requesting shared lock for machine %s.\n", fn, m->name());
    SemaphoreGuard hold(m->recordLock(), SemaphoreGuard::READ);
    dprintfx(D_LOCKING, "%s: Acquired shared lock for machine %s.\n", fn, m->name());
    int v = m->getLastKnownVersion();
    if (first) {
      setOldestCVVersion(v);
      dprintfx(D_TRANSACTION | D_MACHINE,
               "Initialize the Oldest CV version of Step %s to %d from the first machine (%s) assigned to Step.\n",
               id().c_str(), v, m->name());
      if (v == -1)
        dprintfx(D_TRANSACTION | D_MACHINE, "schedd does not know the machine (%s) protocol version.\n", m->name());
      first = false;
    } else if (v == -1) {
      // An unknown version makes the whole step's unknown.
      dprintfx(D_TRANSACTION | D_MACHINE, "schedd does not know the machine (%s) version.\n", m->name());
      setOldestCVVersion(-1);
    } else if (getOldestCVVersion() != -1 && v < getOldestCVVersion()) {
      dprintfx(D_TRANSACTION | D_MACHINE,
               "The Oldest CV version of Step %s is %d and the CV verison on the machine (%s) assigned to Step is %d.\n",
               id().c_str(), getOldestCVVersion(), m->name(), v);
      setOldestCVVersion(v);
    }
    hold.release();
    dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, m->name());
  }
}

bool KmStep::ask_nodes_version_to_resmgr() {
  auto* t = new QueryMachineVersionOutboundTransaction;
  t->get_ref("void KmStep::ask_nodes_version_to_resmgr()");
  int rc = CvNetProcess::theCvNetProcess ? CvNetProcess::theCvNetProcess->queueResourceManager(t) : 0;
  t->rel_ref("void KmStep::ask_nodes_version_to_resmgr()");
  return rc > 0;
}
