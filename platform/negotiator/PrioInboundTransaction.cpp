#include "PrioInboundTransaction.h"

#include "NegotiatorDaemon.h"
#include "RemoveInboundTransaction.h"
#include "api/common/CvPrioParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

void PrioInboundTransaction::do_command() {
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactCommand, CV_XactCM, PrioCmd));
  Element* e = nullptr;
  int read = stream->route(e);
  // The rest of the record goes, so that even a bad request is answered.
  status = stream->skiprecord();
  auto* parms = read ? dynamic_cast<CvPrioParms*>(e) : nullptr;
  int answer = -1;
  if (!parms) {
    dprintfx(D_ALWAYS, "PRIO: Cannot receive priority parameters from %s.\n",
             peerIdentity() && !peerIdentity()->address.empty() ? peerIdentity()->address.c_str()
                                                                : "an unknown peer");
  } else {
    string who = RemoveInboundTransaction::issuer(peerIdentity(), *parms);
    answer = 0;
    if (!who.empty() && NegotiatorDaemon::theNegotiator)
      answer = NegotiatorDaemon::theNegotiator->prioritySteps(*parms, who);
  }
  if (e) release_element(e);
  if (status) status = send_ack(answer);
}
