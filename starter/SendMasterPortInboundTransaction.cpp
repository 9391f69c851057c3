/*
 * Reads a two-field record and hands it to the job manager only when both fields and the end of
 * the record have arrived, so a truncated message leaves the manager as it was.
 */
#include "SendMasterPortInboundTransaction.h"

#include <cerrno>

#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void SendMasterPortInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received MPICH SEND PORT command.\n", Starter::step_id);
  dprintfx(D_COMMAND_TRACE, "@@@ SendMasterPortCmd stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  int port = 0;
  string host;
  if (!stream->route(port)) {
    dprintfx(D_ALWAYS, "%s Cannot receive Master port number, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  if (!stream->route(host) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Cannot receive Master Host name, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  // With no manager the message is dropped but status is left alone: only a failed read sets it to
  // 0.
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (!m) {
    dprintfx(D_ALWAYS, "%s No job manager: the master's port is ignored.\n", Starter::step_id);
    return;
  }
  m->setMasterHostPort(host, port);
}
