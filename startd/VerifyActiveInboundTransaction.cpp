/*
 * Consumes the empty request, checks that the peer is the central manager, and only then has the
 * starter table verify its steps.
 */
#include "VerifyActiveInboundTransaction.h"

#include "fwork/CentralManagerPeer.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "util/Debug.h"

void VerifyActiveInboundTransaction::do_command() {
  dprintfx(D_COMMAND_TRACE, "@@@ VerifyStartdCmd\n");
  stream->decode();
  status = stream->skiprecord();
  Startd* d = Startd::theStartd;
  const PeerIdentity* p = peerIdentity();
  // A refusal leaves status as skiprecord set it. The message copes with a missing peer, machine
  // or daemon: without a peer identity it logs uid -1 at "an unknown peer".
  if (!peer_is_central_manager(d, p, machine)) {
    string cm = d ? d->managerQueues().centralManager() : string();
    dprintfx(D_ALWAYS,
             "VERIFY_ACTIVE: refused: uid %lld at %s (%s) is not the central manager%s%s.\n",
             p ? static_cast<long long>(p->uid) : -1LL, p ? p->address.c_str() : "an unknown peer",
             machine ? machine->name() : "no machine", cm.empty() ? "" : " ", cm.c_str());
    return;
  }
  dprintfx(D_TRANSACTION, "VERIFY_ACTIVE: Central manager indicates recovery action is necessary.\n");
  dprintfx(D_TRANSACTION, "VERIFY_ACTIVE: Verifying all active job steps in READY state.\n");
  d->Starters.verifySteps();
}
