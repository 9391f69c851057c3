#include "CMnotifyOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "thread/Thread.h"
#include "util/Debug.h"

CMnotifyOutboundTransaction::CMnotifyOutboundTransaction() : OutboundTransAction(CMnotifyCmd, SockStream) {
  sender = CV_XactCM;
  receiver = CV_XactMaster;
}

void CMnotifyOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void CMnotifyOutboundTransaction::do_command() {
  status = stream->endofrecord(1);
}

int CMnotifyOutboundTransaction::reInit(int) {
  // Counted here, not in do_command: a connection that cannot be made
  // never gets there, and must not be tried for ever.
  if (++tries_ < kMaxTries) return RETRY;
  dprintfx(D_ALWAYS, "CM_NOTIFY: Cannot tell the master that the central manager is up.\n");
  return DEQUEUE;
}
