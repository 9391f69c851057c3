/*
 * Sets the route of a transaction from the starter to its execution daemon and, after a failed
 * try, tells the queue to repeat or drop it. The final outcome is left in the starter's
 * cmd_status.
 */
#include "StarterOutboundTransaction.h"

#include <cstring>

#include "net/MachineQueue.h"
#include "Starter.h"
#include "util/Debug.h"

StarterOutboundTransaction::StarterOutboundTransaction(int code) : OutboundTransAction(code, SockStream) {
  sender = CV_XactStarter;
  receiver = CV_XactStartd;
}

int StarterOutboundTransaction::reInit(int) {
  const char* prefix = Starter::step_id ? Starter::step_id : "";
  retry_count += 1;
  dprintfx(D_ALWAYS, "%s %s outbound transaction failed, retry_count=%d.\n", prefix, name(), retry_count);
  // The counter has been raised already: with retry_max 3, failures 1, 2 and 3 answer RETRY and
  // the fourth gives up.
  if (retry_count <= retry_max) return RETRY;
  string where = queue ? queue->identify() : string("path ?");
  dprintfx(D_ALWAYS, "%s Failed to transmit %s outbound transaction to %s.\n", prefix, giveUpName(), where.c_str());
  if (Starter::theStarter) {
    // The queue's own description decides the case; the "path ?" used without a queue counts as
    // not being a port.
    if (strncmp(where.c_str(), "port ", 5) == 0) {
      Starter::theStarter->cmd_status = Starter::RC_FAIL;
    } else {
      // The same object may be queued again over a new connection, so it gets its full number of
      // tries back.
      retry_count = 0;
      Starter::theStarter->cmd_status = Starter::RC_RETRY;
    }
  }
  return DEQUEUE;
}
