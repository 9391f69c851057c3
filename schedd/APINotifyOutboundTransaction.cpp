/*
 * Destroying the notice looks for the submit host among the step's machines and, on a match, flags
 * the job and forces the step off that machine.
 */
#include "APINotifyOutboundTransaction.h"

#include "config/CvMachine.h"
#include "net/Machine.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddJob.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "thread/Thread.h"

APINotifyOutboundTransaction::~APINotifyOutboundTransaction() {
  const char* fn = "virtual APINotifyOutboundTransaction::~APINotifyOutboundTransaction()";
  if (!ss || !ss->step) return;
  StepLockGuard stepHold(ss, TracedLock::READ, StepLockGuard::UNLESS_HELD, fn);
  int index = -1;
  // The first match ends the loop; empty slots are skipped, and index stays -1 when no name equals
  // api_host.
  for (int i = 0; i < ss->machineListCount() && index < 0; ++i)
    if (ss->machine_list[i] && Machine::nameCompare(ss->machine_list[i]->name(), api_host.c_str()) == 0)
      index = i;
  if (index >= 0) {
    // The job has no heartbeat timer that could act on the step later.
    if (ss->schedd_job) ss->schedd_job->receivedComplete = 1;
    // The index is valid only for this machine_list, so the step lock stays held until the
    // destructor returns.
    daemon.forceRemove(ss, index);
  }
}
