/*
 * Turns a cancel request into one count: it decodes the parameters, settles in whose name they
 * act, and hands both to the negotiator, which orders the removals. The decoded object stays with
 * do_command, which releases it once the answer is known.
 */
#include "RemoveInboundTransaction.h"

#include "api/common/CvCancelParms.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/CvUserCommand.h"
#include "net/PeerIdentity.h"
#include "NegotiatorDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

// An empty result means refused, and do_command then answers 0. For example, when the parameters
// name bob, an authenticated user amy still acts as amy, while a cluster daemon acts as bob.
string RemoveInboundTransaction::issuer(const PeerIdentity* peer, const CmdParms& parms) {
  const char* from = peer && !peer->address.empty() ? peer->address.c_str() : "an unknown peer";
  if (!peer || !peer->authenticated) {
    dprintfx(D_ALWAYS, "REMOVE: Cancel request from %s refused: the peer is not authenticated.\n", from);
    return string();
  }
  if (peer->cluster_daemon) {
    if (parms.Name.empty())
      dprintfx(D_ALWAYS, "REMOVE: Cancel request from the daemon at %s names no user; refused.\n", from);
    return parms.Name;
  }
  if (peer->user.empty()) {
    dprintfx(D_ALWAYS, "REMOVE: Cancel request from uid %lld at %s refused: the uid has no user name here.\n",
             static_cast<long long>(peer->uid), from);
    return string();
  }
  if (!parms.Name.empty() && parms.Name != peer->user)
    dprintfx(D_ALWAYS, "REMOVE: Cancel request from %s at %s names user %s; it is taken as %s's.\n",
             peer->user.c_str(), from, parms.Name.c_str(), peer->user.c_str());
  return peer->user;
}

bool RemoveInboundTransaction::mayCancel(const string& issuer, const string& owner) {
  // Must come before the comparison with the owner; with an empty owner, only an administrator
  // passes.
  if (issuer.empty()) return false;
  if (!owner.empty() && issuer == owner) return true;
  return CvUserCommand::isAdministrator(issuer) != 0;
}

void RemoveInboundTransaction::do_command() {
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactSchedd, CV_XactCM, RemoveCmd));
  string peer_name = NegotiatorDaemon::peerName(machine);
  if (peer_name.empty()) peer_name = peerIdentity() ? peerIdentity()->address : string();
  if (peer_name.empty()) peer_name = "an unknown peer";
  Element* e = nullptr;
  // Kept apart from status, which tells only whether the end of the record was reached and an
  // answer can still be sent.
  int read = stream->route(e);
  // The rest of the record goes, so that even a bad request is answered.
  status = stream->skiprecord();
  auto* parms = read ? dynamic_cast<CvCancelParms*>(e) : nullptr;
  int answer = -1;
  if (!parms) {
    dprintfx(D_ALWAYS, "REMOVE: Cannot receive cancel parameters from %s.\n", peer_name.c_str());
  } else {
    string who = issuer(peerIdentity(), *parms);
    // From here on 0 means that the parameters were read but nothing was ordered; -1 is left for
    // parameters that were not usable.
    answer = 0;
    if (!who.empty() && NegotiatorDaemon::theNegotiator)
      answer = NegotiatorDaemon::theNegotiator->cancelSteps(*parms, who);
  }
  // Tests e and not parms, so an object of the wrong type is released too.
  if (e) release_element(e);
  if (status) status = send_ack(answer);
}
