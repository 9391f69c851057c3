#include "HoldInboundTransaction.h"

#include "api/common/CvHoldParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int HoldInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "HOLD");
}

void HoldInboundTransaction::do_command() {
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, HoldCmd));
  string schedd = NegotiatorDaemon::peerName(machine);
  Element* e = nullptr;
  int read = stream->route(e);
  // The rest of the record goes, so that even a bad request is answered.
  status = stream->skiprecord();
  auto* parms = read ? dynamic_cast<CvHoldParms*>(e) : nullptr;
  int answer = -1;
  if (!parms) {
    dprintfx(D_ALWAYS, "HOLD: Cannot receive hold parameters from schedd on %s.\n",
             schedd.empty() ? "an unknown peer" : schedd.c_str());
  } else if (NegotiatorDaemon::theNegotiator) {
    answer = NegotiatorDaemon::theNegotiator->holdSteps(*parms, schedd);
  }
  if (e) release_element(e);
  if (status) status = send_ack(answer);
}
