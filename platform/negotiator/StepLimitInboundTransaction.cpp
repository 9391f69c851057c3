/*
 * Receives the notice that a step reached a wall-clock limit, acknowledges it, then queues an
 * order with the same step id and limit type to the machine it came from. The acknowledgement goes
 * first, so it says only that the notice was read, not that the order was queued.
 */
#include "StepLimitInboundTransaction.h"

#include <cstring>

#include "net/PeerIdentity.h"
#include "NegotiatorDaemon.h"
#include "StepLimitOrderOutboundTransaction.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// The peer address as a host to connect to: an IPv4 address mapped into
// IPv6 is given as the IPv4 address.
string numeric_host(const string& address) {
  const char* a = address.c_str();
  // The prefix is 7 characters long, so a + 7 is the dotted part; without a dot there the address
  // is returned unchanged.
  return strncmp(a, "::ffff:", 7) == 0 && strchr(a + 7, '.') ? string(a + 7) : address;
}
}  // namespace

int StepLimitInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "STEP_LIMIT");
}

void StepLimitInboundTransaction::do_command() {
  stream->decode();
  string sid;
  int limit_type = 0;
  status = stream->route(sid) && stream->route(limit_type) && stream->skiprecord();
  string peer = NegotiatorDaemon::peerName(machine);
  if (!status) {
    dprintfx(D_ALWAYS, "STEP_LIMIT: Cannot receive step limit notice from %s.\n", peer.c_str());
    return;
  }
  // Every type but 2 is logged as soft; the order below carries the number as received.
  dprintfx(D_TRANSACTION, "STEP_LIMIT: %s limit of step %s reached, reported by %s; noted.\n",
           limit_type == 2 ? "Hard Wall Clock" : "Soft Wall Clock", sid.c_str(), peer.c_str());
  status = send_ack(1);
  // The order goes back to the machine the notice came from.
  const PeerIdentity* id = peerIdentity();
  // The machine name serves only when the peer has no identity or no address.
  string host = id && !id->address.empty() ? numeric_host(id->address) : peer;
  NegotiatorDaemon* d = NegotiatorDaemon::theNegotiator;
  if (host.empty() || !d) {
    dprintfx(D_ALWAYS, "STEP_LIMIT: No machine to send the step limit order for step %s to.\n", sid.c_str());
    return;
  }
  // The Ref holds the transaction across the queueStartd call and lets go when the function ends,
  // whether or not it was queued.
  Ref<OutboundTransAction> t(new StepLimitOrderOutboundTransaction(sid, limit_type), __PRETTY_FUNCTION__);
  if (d->queueStartd(host, t.get()))
    dprintfx(D_TRANSACTION, "STEP_LIMIT: Step limit order for step %s queued to the startd on %s.\n", sid.c_str(),
             host.c_str());
  else
    dprintfx(D_ALWAYS, "STEP_LIMIT: Cannot queue the step limit order for step %s to the startd on %s.\n",
             sid.c_str(), host.c_str());
}
