/*
 * Turns incoming role messages into calls on a ManagerRole. Where a commandFilter is defined, a
 * nonzero result refuses the transaction; do_command then consumes the record and passes the news
 * on only if that read succeeded. Heartbeats have no filter here, so their sender is checked
 * inside do_command.
 */
#include "RoleCommandsIn.h"

#include "ManagerRole.h"
#include "Master.h"
#include "RolePeerCheck.h"
#include "RoleTexts.h"
#include "fwork/PeerTrust.h"
#include "net/PeerIdentity.h"
#include "util/Debug.h"

RoleCommandIn::RoleCommandIn(RoleKind k, int code, const char* word)
    : texts_(role_texts(k)), code_(code), word_(word) {}

ManagerRole* RoleCommandIn::role() {
  if (role_) return role_;
  return Master::theMaster ? &Master::theMaster->role(texts_.kind) : nullptr;
}

// The result is empty when there is neither a credential host nor an attached machine, so callers
// must allow for that.
string RoleCommandIn::peerName() const {
  // A checked daemon's host is the one its credential was made for.
  if (is_cluster_daemon(peer) && peer->host.length() > 0) return peer->host;
  return machine ? string(machine->name()) : string();
}

void RoleCommandIn::traceSender(const string& sender) const {
  dprintfx(D_FULLDEBUG, "%s: transaction %d from machine %s\n", word_, code_, sender.c_str());
  dprintfx(D_COMMAND_TRACE, "@@@ %s machine %s\n", word_, sender.c_str());
}

RoleTimeoutIn::RoleTimeoutIn(RoleKind k)
    : RoleCommandIn(k, role_texts(k).timeout_code, role_texts(k).timeout_word) {}

int RoleTimeoutIn::commandFilter() {
  return refuse_unless_local_daemon(peerIdentity(), machine, code_);
}

void RoleTimeoutIn::do_command() {
  traceSender(peerName());
  stream->decode();
  string name;
  status = stream->route(name);
  // An overlong or empty name clears status and so shares the failure path of an unreadable one,
  // before the role hears of it.
  if (status && name.length() > PeerIdentity::kMaxHostLength) status = 0;
  if (status && name.length() == 0) status = 0;
  if (status) status = stream->skiprecord();
  if (!status) {
    dprintfx(D_ALWAYS, "%s", texts_.timeout_read_failure);
    return;
  }
  // The text is itself the format string, so it must hold exactly one string conversion, for name.
  dprintfx(D_FULLDEBUG, texts_.timeout_handler_debug, name.c_str());
  if (ManagerRole* r = role()) r->timeoutReport(name);
}

RoleHeartbeatIn::RoleHeartbeatIn(RoleKind k)
    : RoleCommandIn(k, role_texts(k).heartbeat_code, role_texts(k).heartbeat_word) {}

void RoleHeartbeatIn::do_command() {
  string sender;
  // The verdict is kept until the record has been skipped, so a refused heartbeat is still
  // consumed from the stream.
  const bool known = heartbeat_sender(peerIdentity(), sender);
  traceSender(known ? sender : peerName());
  stream->decode();
  status = stream->skiprecord();
  if (!status) return;
  if (!known) {
    // Heartbeats come every few seconds: the refusal is no news.
    dprintfx(D_NETWORK, "%s: ignoring a heartbeat from %s without a daemon's credential.\n", word_,
             peerName().c_str());
    return;
  }
  ManagerRole* r = role();
  if (!r) return;
  // Just the region manager role is checked for candidacy here; for the other roles any sender
  // accepted by heartbeat_sender reaches heartbeatFrom.
  if (texts_.kind == RoleKind::REGMGR && !r->isCandidate(sender)) {
    dprintfx(
        D_ALWAYS,
        "BAD_REGMGR_HEARTBEAT: Received a bad RegMgrheartbeat from machine %s, which cannot be the region "
        "manager for local machine. So I will ignore this message\n",
        sender.c_str());
    return;
  }
  r->heartbeatFrom(sender);
}

RoleRequestIn::RoleRequestIn(RoleKind k)
    : RoleCommandIn(k, role_texts(k).request_code, role_texts(k).request_word) {}

int RoleRequestIn::commandFilter() {
  if (is_cluster_daemon(peerIdentity())) return 0;
  dprintfx(D_ALWAYS, "%s: refusing transaction %d from %s: %s.\n", dprintf_command(), code_,
           machine ? machine->name() : "an unknown peer", "the sender is not a cluster daemon");
  return 1;
}

void RoleRequestIn::do_command() {
  const string requester = peerName();
  traceSender(requester);
  stream->decode();
  status = stream->skiprecord();
  // Without a requester name the role would not know whom the request came from, so it is dropped.
  if (status && requester.length() > 0)
    if (ManagerRole* r = role()) r->request(requester);
}

RoleRetiringIn::RoleRetiringIn(RoleKind k)
    : RoleCommandIn(k, role_texts(k).retiring_code, role_texts(k).retiring_word) {}

int RoleRetiringIn::commandFilter() {
  ManagerRole* r = role();
  // The sender's rank can be judged only against a role, so with none the order is refused.
  if (!r) return 1;
  return refuse_unless_lower_candidate(peerIdentity(), machine, *r, code_);
}

void RoleRetiringIn::do_command() {
  const string sender = peerName();
  traceSender(sender);
  stream->decode();
  status = stream->skiprecord();
  if (status)
    if (ManagerRole* r = role()) r->retiring(sender);
}
