/*
 * Takes a request to delete a job, has JobControl::deleteJob carry it out and sends that method's
 * answer back as the ack. The test of who is calling is used twice: commandFilter admits or
 * refuses the peer by it, and do_command passes its result on with the peer's identity.
 */
#include "JobDeleteInboundTransaction.h"

#include "fwork/CvNetProcess.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"

bool JobDeleteInboundTransaction::fromResourceManager() const {
  const PeerIdentity* id = peerIdentity();
  CvNetProcess* p = CvNetProcess::theCvNetProcess;
  // Without the process object or the peer's machine there are no two names to compare, so the
  // peer does not count as the resource manager.
  if (!is_cluster_daemon(id) || !p || !machine) return false;
  string rm = p->managerQueues().resourceManager();
  // An empty name means that no resource manager is known, and so it must match nobody. A
  // nameCompare result of 0 means equal.
  return !rm.empty() && Machine::nameCompare(machine->name(), rm.c_str()) == 0;
}

int JobDeleteInboundTransaction::commandFilter() {
  // 0 lets the command run, 1 refuses it.
  return fromResourceManager() || is_cluster_administrator(peerIdentity()) ? 0 : 1;
}

void JobDeleteInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  string jobid, user;
  dprintfx(D_TRANSACTION, "DELETE command received.\n");
  stream->decode();
  if (!stream->route(jobid)) {
    dprintfx(D_ALWAYS, "DELETE: Cannot receive job id from RM API.\n");
    status = 0;
    return;
  }
  if (!stream->route(user)) {
    dprintfx(D_ALWAYS, "DELETE: Cannot receive user name from API.\n");
    status = 0;
    return;
  }
  stream->skiprecord();
  dprintfx(D_COMMAND_TRACE, "@@@ JobDelete jobid %s\n", jobid.c_str());
  int answer = d ? d->jobControl().deleteJob(jobid, peerIdentity(), fromResourceManager(), user)
                 : JobControl::NOT_KNOWN;
  status = KmDaemon::send_ack(*stream, answer);
  if (status <= 0) dprintfx(D_ALWAYS, "DELETE: Error sending ack to RM API for step %s.\n", jobid.c_str());
}
