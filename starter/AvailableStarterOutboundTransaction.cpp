#include "AvailableStarterOutboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "fwork/AllCommands.h"
#include "util/Debug.h"

AvailableStarterOutboundTransaction::AvailableStarterOutboundTransaction()
    : StarterOutboundTransaction(AvailableStarterCmd) {}

void AvailableStarterOutboundTransaction::do_command() {
  int pid = static_cast<int>(getpid());
  dprintfx(D_ALWAYS, "Sending starter pid %d.\n", pid);
  stream->encode();
  status = stream->route(pid) && stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, " could not send Starter Pid %d, errno=%d.\n", pid, errno);
}
