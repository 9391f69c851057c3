/*
 * Takes in a child's start-up failure report, acknowledges it, and then checks whether the sender
 * may make it. A permitted report goes on to the job manager's childStartupFailure; a refused one
 * is logged and dropped.
 */
#include "StarterFailureInboundTransaction.h"

#include <cerrno>

#include "net/PeerIdentity.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void StarterFailureInboundTransaction::do_command() {
  stream->decode();
  int pid = 0;
  string msg;
  // The reads follow the order in which the child writes: pid, message, end of record. On the
  // first failure nothing is answered and status 0 marks the try as failed.
  if (!stream->route(pid) || !stream->route(msg) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Cannot receive a start-up failure report, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  stream->encode();
  // The answer confirms receipt, not acceptance: a sender refused below has been sent the same 1.
  status = send_ack(1);
  Starter* st = Starter::theStarter;
  JobMgr* m = st ? st->job_mgr : nullptr;
  const PeerIdentity* p = peerIdentity();
  Credential* cred = m && m->job() ? m->job()->credential() : nullptr;
  // The test for a negative uid comes before the cast to the unsigned uid_t, where -1 would turn
  // into a large, ordinary-looking number.
  bool allowed = p && p->authenticated && p->uid >= 0 &&
                 (st->peerIsDaemon(p) || (cred && static_cast<uid_t>(p->uid) == cred->uid()));
  if (!allowed) {
    dprintfx(D_ALWAYS, "%s Refusing a start-up failure report from uid %lld.\n", Starter::step_id,
             p ? static_cast<long long>(p->uid) : -1LL);
    return;
  }
  if (m) m->childStartupFailure(pid, msg);
}
