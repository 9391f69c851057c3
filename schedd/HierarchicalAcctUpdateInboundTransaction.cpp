/*
 * Receives the accounting of several machines for one step and stores it in the step's own
 * statuses. do_command decodes the whole request, finds the step and checks the sender, then
 * answers 1 or -1. Only after a 1 does it take the step's write lock and hand each usage to
 * AcctUpdateInboundTransaction::takeUsage. The step stays referenced from findStep on, so every
 * path after the lookup must end in releaseStep.
 */
#include "HierarchicalAcctUpdateInboundTransaction.h"

#include "config/CvMachine.h"
#include "net/Machine.h"
#include "job/Status.h"
#include "AcctUpdateInboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr int kHierAcctRouteFlag = 0x420000a0;
}

void HierarchicalAcctUpdateInboundTransaction::do_command() {
  const char* fn = "HierarchicalAcctUpdateInboundTx";
  msg_prefix = "H_ACCT_UPDATE";
  stream->decode();
  stream->routeFlag(kHierAcctRouteFlag);
  if (!routeStepId()) return;
  const char* sender = machine ? machine->name() : "";
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalAcctCmd stepid %s from %s\n", sid.c_str(), senderName());
  // A request that breaks off here gets no answer. No step has been looked up yet, so there is
  // nothing to release.
  if (!routeStatusList() || !routeSkipRecord()) return;
  KmDaemon* d = KmDaemon::theKmDaemon;
  ss = d ? d->findStep(sid, fn) : nullptr;
  step = ss ? ss->step : nullptr;
  int ack = -1;
  if (!ss) {
    dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s .\n", msg_prefix, sid.c_str());
  } else if (!step) {
    dprintfx(D_ALWAYS, "%s: Could not find corresponding Step for %s .\n", msg_prefix, sid.c_str());
  } else if (!AcctUpdateInboundTransaction::fromMachineOfStep(ss, peerIdentity(), sender)) {
    dprintfx(D_ALWAYS,
             "%s: Accounting update for step %s refused: %s is not a daemon of a machine of the step.\n",
             msg_prefix, sid.c_str(), senderName());
  } else {
    dprintfx(D_FULLDEBUG, "%s: Found corresponding ScheddStep for %s .\n", msg_prefix, sid.c_str());
    ack = 1;
  }
  // Sent before the step lock is taken, so a slow peer does not hold up others who need the step.
  // A failed send is only logged: after a 1 the usages are still stored.
  status = send_ack(ack);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, sid.c_str());
  if (ack < 0) {
    releaseStep(fn);
    return;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = statusList.first(c); m; m = statusList.next(c)) {
    Status* stored = step->machineStatus(m->name());
    if (!stored) {
      dprintfx(D_ALWAYS, "%s: %s Cannot find status object for machine %s.\n", msg_prefix, sid.c_str(),
               m->name());
      continue;
    }
    // The cursor stands at the entry of m, so this is the status that was sent with that machine.
    Status* received = statusList.attributeAt(c);
    if (!received) {
      dprintfx(D_ALWAYS, "%s:%s Null Status is received for machine %s .\n", msg_prefix, sid.c_str(),
               m->name());
      continue;
    }
    if (!received->dispatchUsage()) {
      // Storing nothing keeps the usage the machine reported last.
      dprintfx(D_ALWAYS, "%s:%s No dispatch usage is received for machine %s .\n", msg_prefix, sid.c_str(),
               m->name());
      continue;
    }
    AcctUpdateInboundTransaction::takeUsage(ss, *stored, m->name(), *received->dispatchUsage(), msg_prefix);
  }
  // The lock is let go while the reference still keeps the step alive; releaseStep gives that
  // reference back.
  stepHold.release();
  releaseStep(fn);
}
