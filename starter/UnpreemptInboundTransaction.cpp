#include "UnpreemptInboundTransaction.h"

#include "JobMgr.h"
#include "StatusMgr.h"

void UnpreemptInboundTransaction::do_command() {
  // A job manager always has its status manager.
  if (JobMgr* m = receiveBareOrder("UNPREEMPT JOB", "JobResume", "resume order"))
    m->statusMgr()->stepUnpreempt();
}
