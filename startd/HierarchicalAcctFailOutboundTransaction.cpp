/*
 * Sends a step's accounting list to the scheduling daemon through the base class's exchange and
 * reads the acknowledgement. A negative one is logged and ends the matter, as no further receiver
 * is tried.
 */
#include "HierarchicalAcctFailOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

HierarchicalAcctFailOutboundTransaction::HierarchicalAcctFailOutboundTransaction(StartdStep* step, int count,
                                                                                 int max)
    : HierarchicalOutboundTransaction(HierarchicalAcctCmd, step, count, max) {
  msg_prefix = "H_ACCT_FAIL";
}

void HierarchicalAcctFailOutboundTransaction::do_command() {
  beginHierarchicalMessage();
  // The exchange has already logged its failure and left status at 0.
  if (!exchangeAcctList()) return;
  string to = destinationName();
  dprintfx(D_TRANSACTION, "%s: Acknowledgement(%d) received from %s for step(%s)\n", msg_prefix, ack,
           to.c_str(), step_id.c_str());
  if (ack < 0)
    dprintfx(D_ALWAYS, "%s Schedd (%s) does not recognize step(%s)\n", msg_prefix, to.c_str(),
             step_id.c_str());
}

int HierarchicalAcctFailOutboundTransaction::reInit(int) {
  dprintfx(D_ALWAYS, "%s: HierarchicalAcctFailOutboundTransaction failed.\n", msg_prefix);
  Startd* d = Startd::theStartd;
  // No tries are counted here; only shutdown, or a missing daemon object, ends the retrying.
  return d && !d->shutting_down ? RETRY : DEQUEUE;
}
