#include "starter/StartdOrderInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "fwork/PeerIdentity.h"
#include "starter/Starter.h"
#include "util/Debug.h"

int StartdOrderInboundTransaction::commandFilter() {
  const PeerIdentity* peer = peerIdentity();
  if (Starter::theStarter && Starter::theStarter->peerIsDaemon(peer)) return 0;
  int code = stream ? static_cast<int>(stream->routeFlag() & 0xffffff) : 0;
  dprintfx(D_ALWAYS, "%s Refusing transaction %d from uid %lld: only the execution daemon may send it.\n",
           Starter::step_id, code, peer ? static_cast<long long>(peer->uid) : -1LL);
  return 1;
}
