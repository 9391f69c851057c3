/*
 * Gives the starter's job and process id back to the daemon. The request is passed over, then the
 * job and the pid are written in that order, and endofrecord closes the record only when both were
 * routed.
 */
#include "SendJobInboundTransaction.h"

#include <unistd.h>

#include <cerrno>

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "job/Job.h"
#include "Starter.h"
#include "util/Debug.h"

void SendJobInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received SEND JOB command.\n", Starter::step_id);
  dprintfx(D_COMMAND_TRACE, "@@@ SendJob stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  // The starter's own job is sent, not the job manager's full job, which the query transaction
  // prefers.
  Element* e = st ? st->job : nullptr;
  stream->encode();
  stream->routeFlag(make_route_flag(CV_XactStarter, CV_XactStartd, SendJobStepCmd));
  if (!e || !stream->route(e)) {
    // No job yet: nothing can be sent back, and the daemon sees the
    // connection end.
    dprintfx(D_ALWAYS, "%s Could not route job, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  int pid = static_cast<int>(getpid());
  if (!stream->route(pid)) {
    dprintfx(D_ALWAYS, "%s Could not route pid %d, errno=%d.\n", Starter::step_id, pid, errno);
    status = 0;
    return;
  }
  if (!stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Could not send job, errno=%d.\n", Starter::step_id, errno);
    status = 0;
  }
}
