/*
 * Guards the orders reserved for the execution daemon and serves those without data. An order
 * passes commandFilter only if two facts about its connection hold: who the peer is, and which of
 * the starter's sockets it came through. The path recorded in the starter as startd_unix_path
 * decides the second.
 */
#include "StartdOrderInboundTransaction.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

namespace {
// Whether the connection was accepted on the starter's command socket (the
// daemon's): the child socket is the step owner's and serves its tasks.
bool on_command_socket(CvStream* s, const Starter* st) {
  int fd = s ? s->get_fd() : -1;
  // For an accepted unix connection getsockname gives the path its listener was bound to, which
  // tells the command socket from the child socket.
  sockaddr_un local{};
  socklen_t len = sizeof local;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sun_family != AF_UNIX)
    return false;
  // A path filling the whole array need not be terminated, and strcmp below needs an end.
  local.sun_path[sizeof local.sun_path - 1] = '\0';
  return !st->startd_unix_path.empty() && strcmp(local.sun_path, st->startd_unix_path.c_str()) == 0;
}
}  // namespace

int StartdOrderInboundTransaction::commandFilter() {
  const PeerIdentity* peer = peerIdentity();
  Starter* st = Starter::theStarter;
  // The low 24 bits are the number shown in the log; it plays no part in the decision.
  int code = stream ? static_cast<int>(stream->routeFlag() & 0xffffff) : 0;
  if (st && st->peerIsDaemon(peer)) {
    if (on_command_socket(stream, st)) return 0;
    dprintfx(D_ALWAYS, "%s Refusing transaction %d: the execution daemon's orders come on its command socket.\n",
             Starter::step_id, code);
    return 1;
  }
  dprintfx(D_ALWAYS, "%s Refusing transaction %d from uid %lld: only the execution daemon may send it.\n",
           Starter::step_id, code, peer ? static_cast<long long>(peer->uid) : -1LL);
  return 1;
}

JobMgr* StartdOrderInboundTransaction::receiveBareOrder(const char* name, const char* trace,
                                                        const char* order) {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received %s command.\n", Starter::step_id, name);
  dprintfx(D_COMMAND_TRACE, "@@@ %s stepid %s\n", trace, st ? st->step_id_arg.c_str() : "");
  stream->decode();
  // A failed skip shows in status.
  status = stream->skiprecord();
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) dprintfx(D_ALWAYS, "%s No job manager: the %s is ignored.\n", Starter::step_id, order);
  return m;
}
