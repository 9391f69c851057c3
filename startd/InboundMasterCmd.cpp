/*
 * Admits an order only from the local master and reads the order's request, with or without a
 * parameter record. The filter lets the base class decide first and passes its nonzero code on, so
 * a refusal during shutdown is not logged here as a wrong sender. Both readers report a failed
 * read through status.
 */
#include "InboundMasterCmd.h"

#include "api/common/CtlParms.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"
#include "util/Ref.h"

int InboundMasterCmd::commandFilter() {
  if (int rc = InboundStartd::commandFilter()) return rc;
  const PeerIdentity* p = peerIdentity();
  if (senderIsLocalMaster(p)) return 0;
  dprintfx(D_ALWAYS, "%s refused: uid %lld at %s (%s) is not the master of this machine.\n", orderName(),
           p ? static_cast<long long>(p->uid) : -1LL,
           p && !p->address.empty() ? p->address.c_str() : "an unknown peer",
           !p || !p->authenticated ? "not authenticated"
           : p->cluster_daemon     ? p->host.c_str()
                                   : "not a daemon");
  return 1;
}

bool InboundMasterCmd::receiveCtlParms(Vector<string>& list) {
  Ref<CtlParms> parms(new CtlParms(CMD_FROM_USER), __PRETTY_FUNCTION__);
  stream->decode();
  Element* e = parms.get();
  // The record must be read to its end before the list is copied, so a failure leaves the caller's
  // list untouched.
  if (!Element::route_decode(*stream, e) || !stream->skiprecord()) {
    status = 0;
    return false;
  }
  list = Vector<string>(0, 5);
  for (int i = 0; i < parms->Commandlist.size(); ++i) list.insert(parms->Commandlist[i]);
  return true;
}

void InboundMasterCmd::endRequest() {
  stream->decode();
  status = stream->skiprecord();
}
