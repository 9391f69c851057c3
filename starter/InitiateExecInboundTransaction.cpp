/*
 * Passes the order on only when the inherited receive call returns a manager.
 */
#include "InitiateExecInboundTransaction.h"

#include "JobMgr.h"

void InitiateExecInboundTransaction::do_command() {
  if (JobMgr* m = receiveBareOrder("INITIATE EXECUTABLE", "InitiateExecutable", "order"))
    m->initiateExecOrder();
}
