#include "CompleteJobInboundTransaction.h"

#include "JobMgr.h"

void CompleteJobInboundTransaction::do_command() {
  if (JobMgr* m = receiveBareOrder("COMPLETE JOB", "CompleteJob", "order")) m->completeOrder();
}
