#include "CMnotifyOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "util/Debug.h"

CMnotifyOutboundTransaction::CMnotifyOutboundTransaction()
    : EmptyRecordOutboundTransaction(CMnotifyCmd, CV_XactCM, CV_XactMaster) {}

int CMnotifyOutboundTransaction::reInit(int) {
  // Counted here, not in do_command: a connection that cannot be made
  // never gets there, and must not be tried for ever.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "CM_NOTIFY: Cannot tell the master that the central manager is up.\n");
  return DEQUEUE;
}
