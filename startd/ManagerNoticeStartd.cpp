#include "ManagerNoticeStartd.h"

#include <cstring>

#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
// Loopback and unix-domain peers are on this machine.
bool local_address(const string& address) {
  const char* a = address.c_str();
  return strncmp(a, "127.", 4) == 0 || strncmp(a, "::ffff:127.", 11) == 0 || address == "::1" ||
         strncmp(a, "unix", 4) == 0;
}
}  // namespace

bool ManagerNoticeStartd::acceptedFrom(const PeerIdentity* peer, const string& also_from) {
  if (!peer || !peer->authenticated || !peer->cluster_daemon) return false;
  if (local_address(peer->address)) return true;
  if (!peer->host.empty() && peer->host == local_host_name()) return true;
  return !also_from.empty() && peer->host == also_from;
}

int ManagerNoticeStartd::commandFilter() {
  if (int rc = InboundStartd::commandFilter()) return rc;
  const PeerIdentity* p = peerIdentity();
  if (acceptedFrom(p, alsoAcceptedFrom())) return 0;
  dprintfx(D_ALWAYS, "%s refused from %s (%s): only the master of this machine may send it.\n", noticeName(),
           p && !p->address.empty() ? p->address.c_str() : "an unknown peer",
           !p || !p->authenticated ? "not authenticated"
           : p->cluster_daemon     ? p->host.c_str()
                                   : "not a daemon");
  return 1;
}

int ManagerNoticeStartd::receiveHost(string& host, const char* failure_text) {
  stream->decode();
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
  m->setChangeBits();
  m->refreshAdapterList(1);
  if (refresh_machine) m->refreshMachine(true);
}
