/*
 * Answers a restarting scheduling daemon with the start of its key range, and touches its record
 * only once that answer is sent. The job-key lock is dropped before the network write, and the
 * queues hold and record lock are dropped before the versions are forwarded, so none of them spans
 * those steps.
 */
#include "ScheddResetCommand.h"

#include <cerrno>
#include <vector>

#include "fwork/AllCommands.h"
#include "ResMgrDaemon.h"
#include "thread/LockTrace.h"
#include "QueuesGuard.h"

void ScheddResetCommand::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrMachine* m = senderMachine();
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  dprintfx(D_FULLDEBUG, "Got ScheddReset command from %s\n", m->name());
  dprintfx(D_COMMAND_TRACE, "@@@ ScheddReset machine %s\n", m->name());
  stream->decode();
  status = stream->skiprecord();
  if (!status || !d) return;
  if (m->get_schedd_fenced()) {
    dprintfx(D_ALWAYS, "ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n", m->name());
    return;
  }
  JobKeySetManager& keys = d->jobKeySets();
  TracedLock g(keys.lock(), TracedLock::WRITE, fn, __LINE__, "job_keys");
  JobKeySet* set = keys.getJobKeySet(string(m->name()));
  if (!set) {
    dprintfx(D_ALWAYS, "Request for job key range for %s failed.\n", m->name());
    return;
  }
  // The start is copied out while the lock still covers the set; after the release only this int
  // is used.
  int start = set->jobKeyRangeStart();
  g.release();
  status = send_ack(start);
  if (status <= 0) {
    dprintfx(D_ALWAYS, "Could not send job key range to job manager daemon on %s, errno=%d.\n", m->name(),
             errno);
    status = 0;
    return;
  }
  QueuesGuard queuesHold(*d, "ScheddResetCommand::do_command");
  string label = string::format("lock for machine %s", m->name());
  TracedLock g2(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  m->set_schedd_state(scheddRunning);
  m->set_connected(1);
  m->schedd_reset(ScheddResetCmd);
  queuesHold.release();
  g2.release();
  // The daemon learns the versions of every execution daemon that runs.
  m->get_ref(fn);
  // With the record lock gone, the reference just taken keeps m valid until the forward returns.
  // The list limits the forward to this one daemon.
  std::vector<ResMgrMachine*> me{m};
  d->forwardStartdUpdateInfoToSchedd(me, 0);
  m->rel_ref(fn);
}
