#include "StartdOrderInboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

int StartdOrderInboundTransaction::commandFilter() {
  const PeerIdentity* peer = peerIdentity();
  if (Starter::theStarter && Starter::theStarter->peerIsDaemon(peer)) return 0;
  int code = stream ? static_cast<int>(stream->routeFlag() & 0xffffff) : 0;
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
  status = stream->skiprecord();
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) dprintfx(D_ALWAYS, "%s No job manager: the %s is ignored.\n", Starter::step_id, order);
  return m;
}
