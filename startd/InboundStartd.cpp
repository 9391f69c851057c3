/*
 * Holds the admission tests that handlers share, and the opening read of a step id. Both sender
 * tests demand an authenticated cluster daemon; the local master test also looks at where the peer
 * connected from. None of them answers the peer, so a caller that gets false decides what follows.
 */
#include "InboundStartd.h"

#include <cstring>

#include "net/LocalHost.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"

namespace {
// Without a Startd object the result is 0: that does not count as shutting down.
int refuse_while_shutting_down() { return Startd::theStartd && Startd::theStartd->shutting_down ? 1 : 0; }
}  // namespace

int InboundStartd::commandFilter() { return refuse_while_shutting_down(); }

bool InboundStartd::senderIsLocalMaster(const PeerIdentity* peer) {
  if (!peer || !peer->authenticated || !peer->cluster_daemon) return false;
  const char* a = peer->address.c_str();
  // Loopback and unix-domain peers are on this machine.
  if (strncmp(a, "127.", 4) == 0 || strncmp(a, "::ffff:127.", 11) == 0 || peer->address == "::1" ||
      strncmp(a, "unix", 4) == 0)
    return true;
  // An empty host is turned away first, so it can never match an empty local name.
  return !peer->host.empty() && peer->host == local_host_name();
}

bool InboundStartd::senderIsDaemon(const char* what) const { return startd_sender_is_daemon(peerIdentity(), what); }

bool startd_sender_is_daemon(const PeerIdentity* p, const char* what) {
  if (p && p->authenticated && p->cluster_daemon) return true;
  dprintfx(D_ALWAYS, "%s refused: uid %lld at %s is not a starter or daemon of this cluster.\n", what,
           p ? static_cast<long long>(p->uid) : -1LL, p ? p->address.c_str() : "an unknown peer");
  return false;
}

bool InboundStartd::readStepId(string& id, const char* failure, bool last) {
  stream->decode();
  // When last is false the record stays open for the fields that follow. id may already be filled
  // when skiprecord fails, so go by the result, not by id.
  if (stream->route(id) && (!last || stream->skiprecord())) return true;
  dprintfx(D_ALWAYS, "%s", failure);
  status = 0;
  return false;
}

bool InboundStartd::admitStepOrder(const char* what, const string& id) const {
  dprintfx(D_COMMAND_TRACE, "@@@ %s stepid %s\n", what, id.c_str());
  return senderIsDaemon(what);
}
