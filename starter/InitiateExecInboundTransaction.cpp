#include "starter/InitiateExecInboundTransaction.h"

#include "starter/JobMgr.h"

void InitiateExecInboundTransaction::do_command() {
  if (JobMgr* m = receiveBareOrder("INITIATE EXECUTABLE", "InitiateExecutable", "order"))
    m->initiateExecOrder();
}
