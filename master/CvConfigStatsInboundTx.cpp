/*
 * Answers with an acknowledgment and, when that is 0, the stored statistics, all in one record.
 * The comparison runs between giving up and retaking the shared hold, so what was known of the
 * configuration before it is checked again afterwards. A failure to send at any point ends in
 * status 0.
 */
#include "CvConfigStatsInboundTx.h"

#include "ConfigService.h"
#include "config/CvConfigStats.h"
#include "thread/Thread.h"
#include "thread/FileDesc.h"
#include "util/Debug.h"

int CvConfigStatsInboundTx::commandFilter() {
  return ConfigService::refusePeer(peerIdentity(), "ConfigStatsCmd");
}

void CvConfigStatsInboundTx::set_thread_control() {
  Thread::loseControl();
}

void CvConfigStatsInboundTx::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  const char* peer_name = machine ? machine->name() : "an unknown machine";
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  dprintfx(D_FULLDEBUG, "%s: Received ConfigStats request from machine = %s\n", fn, peer_name);
  int ack = 0;
  CvConfigStats* stats = nullptr;
  ConfigService* svc = ConfigService::serving();
  ConfigSource* src = svc ? svc->source() : nullptr;
  if (src && src->fromDatabase()) {
    // The comparison may reconfigure, which holds the Configuration lock
    // exclusive: this transaction's shared hold is given up meanwhile.
    src->releaseShared(fn);
    svc->requestComparison();
    src->holdShared(fn);
    // Asked a second time because a reconfiguration during the wait may have changed where the
    // configuration comes from.
    if (src->fromDatabase()) {
      stats = src->stored();
      if (!stats) {
        dprintfx(D_ALWAYS, "%s: Unable to get CvConfigDBStats object.\n", fn);
        ack = -2;
      }
    } else {
      dprintfx(D_ALWAYS, "%s: Corvane is not configured to use a database.\n", fn);
      ack = -1;
    }
  } else {
    dprintfx(D_ALWAYS, "%s: Corvane is not configured to use a database.\n", fn);
    ack = -1;
  }
  stream->encode();
  int ok = stream->route(ack);
  if (!ok) dprintfx(D_ALWAYS, "%s: Unable to send acknowledgment to %s.\n", fn, peer_name);
  // ack is still 0 only when stats was found, so stats is not null in this block.
  if (ack == 0) {
    dprintfx(D_ALWAYS, "Routing CvConfigDBStats.\n");
    unsigned int old_flag = stream->routeFlag();
    stream->routeFlag(kRouteFlag);
    Element* e = stats;
    // The routing stands before the && so that it runs in any case, while an acknowledgment that
    // failed earlier still fails the reply.
    ok = stream->route(e) && ok;
    stream->routeFlag(old_flag);
    // Gives back the reference that came with stored(), whether or not the routing worked.
    stats->rel_ref(fn);
  }
  if (ok) {
    dprintfx(D_XDR, "%s, fd = %d.\n", fn, stream->fileDesc() ? stream->fileDesc()->fd() : -1);
    ok = stream->endofrecord(1);
  }
  if (!ok) {
    dprintfx(D_ALWAYS, "%s: Unable to send data to %s\n", fn, peer_name);
    status = 0;
  }
}
