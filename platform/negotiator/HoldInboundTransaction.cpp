/*
 * Serves two kinds of sender with one command, told apart by the peer's identity: a cluster
 * daemon's order goes to holdSteps, a user's release to releaseSteps. Both paths share the reading
 * of the record, the release of the element and the single answer at the end.
 */
#include "HoldInboundTransaction.h"

#include "api/common/CvHoldParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/PeerIdentity.h"
#include "NegotiatorDaemon.h"
#include "RemoveInboundTransaction.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

int HoldInboundTransaction::commandFilter() {
  const PeerIdentity* id = peerIdentity();
  // A named, authenticated user passes here; all other peers, including one without an identity,
  // are left to the cluster daemon test.
  if (id && id->authenticated && !id->cluster_daemon && !id->user.empty()) return 0;
  return NegotiatorDaemon::clusterDaemonOnly(id, "HOLD");
}

void HoldInboundTransaction::do_command() {
  stream->decode();
  const PeerIdentity* peer = peerIdentity();
  // The filter lets through a cluster daemon or an authenticated user.
  bool from_user = peer && peer->authenticated && !peer->cluster_daemon;
  bool from_daemon = !from_user;
  // The flag's sender part follows the peer, so it has to be set before the element is routed.
  stream->routeFlag(make_route_flag(from_daemon ? CV_XactSchedd : CV_XactCommand, CV_XactCM, HoldCmd));
  string schedd = NegotiatorDaemon::peerName(machine);
  Element* e = nullptr;
  int read = stream->route(e);
  // The rest of the record goes, so that even a bad request is answered.
  status = stream->skiprecord();
  auto* parms = read ? dynamic_cast<CvHoldParms*>(e) : nullptr;
  int answer = -1;
  if (!parms) {
    dprintfx(D_ALWAYS, "HOLD: Cannot receive hold parameters from %s.\n",
             schedd.empty() ? "an unknown peer" : schedd.c_str());
  } else if (!NegotiatorDaemon::theNegotiator) {
  } else if (from_daemon) {
    answer = NegotiatorDaemon::theNegotiator->holdSteps(*parms, schedd);
  } else {
    string who = RemoveInboundTransaction::issuer(peer, *parms);
    // A user's refused order is answered 0, no step changed; -1 stays for unreadable parameters or
    // when there is no negotiator.
    answer = 0;
    if (parms->Type != CV_HOLD_RELEASE)
      dprintfx(D_ALWAYS, "HOLD: Hold order of type %d from %s refused: a user releases holds only.\n",
               static_cast<int>(parms->Type), who.empty() ? "an unknown user" : who.c_str());
    else if (!who.empty())
      answer = NegotiatorDaemon::theNegotiator->releaseSteps(*parms, who);
  }
  if (e) release_element(e);
  if (status) status = send_ack(answer);
}
