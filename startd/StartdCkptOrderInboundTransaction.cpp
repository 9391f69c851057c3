#include "StartdCkptOrderInboundTransaction.h"

#include "InboundStartd.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "api/common/CkptUpdateOutboundTransaction.h"
#include "job/Status.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "util/Debug.h"
#include "util/Ref.h"

void StartdCkptOrderInboundTransaction::sendStartError(const string& host, const string& step_id,
                                                       const string& message) {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  if (host.empty() || !d) return;
  Ref<CkptUpdateData> update(new CkptUpdateData, fn);
  update->event(CkptUpdateData::CKPT_START_FAIL);
  update->stepId(step_id);
  update->ckptErrmsg(message);
  Ref<CkptUpdateOutboundTransaction> t(new CkptUpdateOutboundTransaction(update.get()), fn);
  t->origin(CV_XactStartd);
  t->destination(CV_XactSchedd);
  if (!d->queueSchedd(host, t.get()))
    dprintfx(D_ALWAYS, "%s: Cannot queue the checkpoint failure of step %s to %s.\n", fn, step_id.c_str(),
             host.c_str());
}

void StartdCkptOrderInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_COMMAND_TRACE, "@@@ CkptOrder\n");
  Ref<CkptParms> parms(new CkptParms(CMD_FROM_USER), fn);
  if (receiveData(parms.get()) != 0) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the checkpoint order.\n", fn);
    status = 0;
    return;
  }
  const string& sid = parms->StepId;
  // Only the cluster's daemons order checkpoints; anyone else could have
  // the node send failure updates to a host of their choosing.
  if (!startd_sender_is_daemon(peerIdentity(), "CkptOrder")) return;
  Startd* d = Startd::theStartd;
  StartdStep* step = d ? d->Starters.getEntry(sid) : nullptr;
  int state = Status::STATE_UNINITIALIZED;
  string state_name = "<unknown>";
  if (step) {
    StatusLockGuard statusHold(*step, fn);
    if (step->_status) {
      state = step->_status->state();
      state_name = step->_status->stateName();
    }
  }
  string program = d ? d->program_name : string("Corva_startd");
  if (parms->CkptType == CkptParms::CKPT_ABORT) {
    dprintfx(
        D_ALWAYS,
        "%s Request to abort checkpoint operation is ignored, job step is not currently checkpointing.\n",
        sid.c_str());
  } else if (state != Status::STATE_SOME_RUNNING && state != Status::STATE_RUNNING) {
    dprintfx(D_ALWAYS, "%s Checkpoint request is ignored, current state = %s.\n", sid.c_str(),
             state_name.c_str());
    sendStartError(
        parms->requestingMachine, sid,
        string::format("%s: Request to checkpoint job step %s is ignored because the job step is not "
                       "running, current state = %s.",
                       program.c_str(), sid.c_str(), state_name.c_str()));
  } else {
    dprintfx(D_ALWAYS, "%s Checkpoint request is refused: this node runs no checkpoints.\n", sid.c_str());
    sendStartError(
        parms->requestingMachine, sid,
        string::format("%s: 2512-839 Request to checkpoint job step %s failed because the checkpoint "
                       "order cannot be sent to the %s on node %s.",
                       program.c_str(), sid.c_str(), "Starter", local_host_name().c_str()));
  }
  if (step) step->unref(fn);
}
