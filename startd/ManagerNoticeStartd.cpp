/*
 * Admits a manager notice by its sender, reads its host name and marks the machine record changed,
 * as shared steps for the notices derived from it. The filter answers 0 to accept; a nonzero code
 * from the base filter stands and the sender is then not examined.
 */
#include "ManagerNoticeStartd.h"

#include <cstring>

#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

int ManagerNoticeStartd::commandFilter() {
  if (int rc = InboundStartd::commandFilter()) return rc;
  const PeerIdentity* p = peerIdentity();
  if (acceptedFrom(p)) return 0;
  dprintfx(D_ALWAYS, "%s refused from %s (%s): only the master of this machine may send it.\n", noticeName(),
           p && !p->address.empty() ? p->address.c_str() : "an unknown peer",
           !p || !p->authenticated ? "not authenticated"
           : p->cluster_daemon     ? p->host.c_str()
                                   : "not a daemon");
  return 1;
}

int ManagerNoticeStartd::receiveHost(string& host, const char* failure_text) {
  stream->decode();
  // Short-circuit order matters: the record end is read only after the name arrived, and an empty
  // name counts as a failed read, so callers that got 1 hold a usable host.
  if (!stream->route(host) || !stream->skiprecord() || host.empty()) {
    dprintfx(D_ALWAYS, "%s\n", failure_text);
    status = 0;
    return 0;
  }
  return 1;
}

void ManagerNoticeStartd::markLocalMachineChanged(bool refresh_machine) {
  Startd* d = Startd::theStartd;
  markMachineChanged(d ? d->localMachine() : nullptr, refresh_machine);
}

void ManagerNoticeStartd::markMachineChanged(StartdMachine* m, bool refresh_machine) {
  if (!m) return;
  // The machine-group figures travel from the machine's own fields, so
  // marking the machine marks them too.
  MachineLockGuard machineHold(*m, __PRETTY_FUNCTION__);
  // The bits and both refresh flags are set under one hold of the record lock, which lasts until
  // the function returns.
  m->setChangeBits();
  m->refreshAdapterList(1);
  if (refresh_machine) m->refreshMachine(true);
}
