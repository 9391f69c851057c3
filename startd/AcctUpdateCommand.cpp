/*
 * Takes a snapshot of the local machine's status of a step at construction, sends it later and
 * decides whether to try again. The constructor fills status_copy, and both do_command() and
 * reInit() depend on it: without it the first sends nothing and the second drops the transaction.
 */
#include "AcctUpdateCommand.h"

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr DebugFlags D_ACCT_TRACE = static_cast<DebugFlags>(0x8000000000ULL);
}

AcctUpdateCommand::AcctUpdateCommand(StartdStep* step)
    : HierarchicalOutboundTransaction(AcctUpdateCmd, step, 0, 0) {
  const char* fn = __PRETTY_FUNCTION__;
  msg_prefix = "ACCT_SEND";
  string local = local_host_name();
  Status* own = step->machineStatus(local.c_str());
  if (!own) {
    dprintfx(D_ALWAYS, "%s: Step %s cannot find status object for %s.\n", fn, step_id.c_str(), local.c_str());
    // status_copy stays empty here, which is the mark the other two methods test.
    return;
  }
  dprintfx(D_ACCT_TRACE, "%s: Found (%s) status object for %s.\n", fn, own->stateName(), step_id.c_str());
  Ref<DispatchUsage> du(new DispatchUsage, fn);
  status_copy = Ref<Status>(new Status, "HierarchicalOutboundTransaction");
  status_copy->_state = own->state();
  status_copy->dispatchUsage(du.get());
  // With no local usage to copy, the status still carries the newly made, unfilled DispatchUsage.
  if (DispatchUsage* from = own->dispatchUsage()) du->dup(*from);
}

void AcctUpdateCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_TRANSACTION, "%s: Entered\n", fn);
  if (!status_copy) return;
  stream->encode();
  stream->routeFlag(routeFlag());
  // The order matters: the status goes out only after the step id did, and the record is ended
  // only when both succeeded.
  if (txStepId() && txStatus()) txEndOfRecord();
  // The answer is read whether or not the send worked: only a missing
  // answer fails the try.
  ack = -1;
  stream->decode();
  if (!stream->route(ack)) {
    status = 0;
    dprintfx(D_ALWAYS, "%s: Error receiving acknowledgement for step %s.\n", msg_prefix, step_id.c_str());
  } else {
    stream->skiprecord();
    // A refusal counts as delivered: an ack of -1 is logged but leaves status at 1, just as a
    // positive one does; only a failed read gives 0.
    status = 1;
    if (ack == -1)
      dprintfx(D_ALWAYS, "%s: Negative acknowledgement received for step %s.\n", msg_prefix, step_id.c_str());
    else
      dprintfx(D_TRANSACTION, "%s: sent to schedd for %s; acknowledgement received.\n", msg_prefix,
               step_id.c_str());
  }
  dprintfx(D_TRANSACTION, "%s: Exiting at %d\n", fn, __LINE__);
}

int AcctUpdateCommand::reInit(int) {
  Startd* d = Startd::theStartd;
  // The state tested is the one copied at construction, so a step that was not terminated then is
  // not retried, whatever became of it since.
  if (d && !d->shutting_down && status_copy && status_copy->isTerminated()) return RETRY;
  return DEQUEUE;
}
