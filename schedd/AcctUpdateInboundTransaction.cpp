#include "AcctUpdateInboundTransaction.h"

#include <string>

#include "config/CvMachine.h"
#include "net/Machine.h"
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "StepPeerCheck.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
constexpr int kAcctRouteFlag = 0x4200003c;
}

bool AcctUpdateInboundTransaction::fromMachineOfStep(ScheddStep* ss, const PeerIdentity* peer,
                                                     const char* name) {
  const char* fn = "AcctUpdateInboundTransaction::fromMachineOfStep";
  if (!ss || !ss->step || !name || !*name) return false;
  StepLockGuard stepHold(ss, TracedLock::READ, fn);
  bool listed = ss->step->machineStatus(name) != nullptr;
  stepHold.release();
  // The name is the one the connection's credential came with; only the
  // address the connection came from proves it.
  return listed && StepPeerCheck::isDaemonOf(peer, {std::string(name)});
}

void AcctUpdateInboundTransaction::takeUsage(ScheddStep* ss, Status& stored, const char* name,
                                             const DispatchUsage& usage, const char* prefix) {
  const char* fn = "AcctUpdateInboundTransaction::takeUsage";
  if (!stored.dispatchUsage()) {
    // Every dispatched machine has one; a status without keeps the usage
    // in a new one, listed with the machine's usages when it can be.
    int i = ss->machineIndex(string(name));
    if (i >= 0 && ss->machine_list[i]) {
      ss->initDispatchUsage(ss->machine_list[i], &stored, true);
    } else {
      auto* du = new DispatchUsage;
      du->get_ref(fn);
      stored.dispatchUsage(du);
      du->rel_ref(fn);
    }
  }
  stored.dispatchUsage()->assign(usage);
  KmStep* step = ss->step;
  if (++ss->acct_update_count >= step->machineCount()) {
    step->recalcUsageTotal();
    ss->acct_update_count = 0;
  }
  dprintfx(D_TRANSACTION, "%s: Step %s received usage from Startd for %s.\n", prefix, ss->ssid.c_str(), name);
}

void AcctUpdateInboundTransaction::do_command() {
  const char* fn = "AcctUpdateInboundTx";
  msg_prefix = "ACCT_UPDATE";
  Status received;
  {
    // Receives the machine's usage; a status sent without one leaves this
    // empty one in place.
    auto* du = new DispatchUsage;
    du->get_ref(fn);
    received.dispatchUsage(du);
    du->rel_ref(fn);
  }
  stream->decode();
  stream->routeFlag(kAcctRouteFlag);
  if (!routeStepId() || !routeStatus(received)) return;
  // The record is read to its end, so that the answer and the sender's next
  // command stay in step.
  if (!routeSkipRecord()) return;
  KmDaemon* d = KmDaemon::theKmDaemon;
  ss = d ? d->findStep(sid, fn) : nullptr;
  step = ss ? ss->step : nullptr;
  const char* mname = machine ? machine->name() : "";
  if (!step) {
    releaseStep(fn);
    status = send_ack(-1);
    dprintfx(D_ALWAYS, "%s: Step %s could not be located.\n", msg_prefix, sid.c_str());
    return;
  }
  if (!fromMachineOfStep(ss, peerIdentity(), mname)) {
    dprintfx(D_ALWAYS,
             "%s: Accounting update for step %s refused: %s is not a daemon of a machine of the step.\n",
             msg_prefix, sid.c_str(), senderName());
    releaseStep(fn);
    status = send_ack(-1);
    return;
  }
  status = send_ack(1);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, sid.c_str());
  dprintfx(D_COMMAND_TRACE, "@@@ AcctUpdate stepid %s\n", sid.c_str());
  StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
  Status* stored = step->machineStatus(mname);
  if (!stored)
    dprintfx(D_ALWAYS, "%s: Step %s cannot find status object for %s.\n", msg_prefix, sid.c_str(), mname);
  else if (received.dispatchUsage())
    takeUsage(ss, *stored, mname, *received.dispatchUsage(), msg_prefix);
  stepHold.release();
  releaseStep(fn);
}
