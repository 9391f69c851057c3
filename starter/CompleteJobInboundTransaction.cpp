#include "starter/CompleteJobInboundTransaction.h"

#include "starter/JobMgr.h"

void CompleteJobInboundTransaction::do_command() {
  if (JobMgr* m = receiveBareOrder("COMPLETE JOB", "CompleteJob", "order")) m->completeOrder();
}
