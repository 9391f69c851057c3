/*
 * Stores the protocol version a cluster daemon reports for a host in this process's record of that
 * machine. The filter judges the sender by its identity before anything is read, and status tells
 * whether the record arrived whole.
 */
#include "fwork/InProtocolResetCommand.h"

#include "fwork/PeerTrust.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

int InProtocolResetCommand::commandFilter() {
  const PeerIdentity* peer = peerIdentity();
  if (is_cluster_daemon(peer)) return 0;
  dprintfx(D_ALWAYS, "%s: refusing ProtocolReset from %s: only a cluster daemon may send it.\n",
           dprintf_command(), peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer");
  return 1;
}

void InProtocolResetCommand::do_command() {
  stream->decode();
  status = stream->route(host_) && host_.length() <= PeerIdentity::kMaxHostLength &&
           stream->route(version_) && stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the protocol reset from %s.\n", dprintf_command(),
             machine ? machine->name() : "an unknown machine");
    return;
  }
  // An empty name or a version of 0 skips the lookup. A machine that is found comes with a
  // reference, which rel_ref gives back below.
  Machine* m = host_.empty() || version_ <= 0 ? nullptr : Machine::find_machine(host_.c_str(), 1);
  dprintfx(D_FULLDEBUG, "%s: Protocol version %d for %s: %s.\n", dprintf_command(), version_, host_.c_str(),
           m ? "applied" : "no such machine here");
  if (m) {
    m->setVersion(version_);
    m->rel_ref(__PRETTY_FUNCTION__);
  }
}
