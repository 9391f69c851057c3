/*
 * Sends the owner's name and the ssh environment of the running step. The job manager supplies
 * both, the owner through its job's credential, and the array goes back to freeEnv once the
 * entries are written.
 */
#include "QueryUserEnvInboundTransaction.h"

#include <cerrno>

#include "job/Credential.h"
#include "job/Job.h"
#include "EnvironmentBase.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

void QueryUserEnvInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_TRANSACTION, "%s Received transaction for step %s.\n", __PRETTY_FUNCTION__, Starter::step_id);
  stream->decode();
  if (!stream->skiprecord()) {
    status = 0;
    return;
  }
  JobMgr* m = st ? st->job_mgr : nullptr;
  Job* j = m ? m->job() : nullptr;
  if (!j) {
    dprintfx(D_ALWAYS, "%s No job manager: the environment query is ignored.\n", Starter::step_id);
    status = 0;
    return;
  }
  string user = j->credential() ? j->credential()->userName() : string();
  char** env = m->environment().getSSHEnv();
  // A null array counts as 0 entries, and the count goes out before the strings so the reader
  // knows how many follow.
  int count = 0;
  while (env && env[count]) ++count;
  stream->encode();
  bool ok = stream->route(user) && stream->route(count);
  for (int i = 0; ok && i < count; ++i) {
    string entry(env[i]);
    dprintfx(D_FULLDEBUG, "%s: %s\n", __PRETTY_FUNCTION__, entry.c_str());
    ok = stream->route(entry);
  }
  // Reached after a failed send too, so the array is released on both paths.
  EnvironmentBase::freeEnv(env);
  if (!ok || !stream->endofrecord(1)) {
    dprintfx(D_ALWAYS, "%s Cannot send uname and environment array, errno=%d.\n", Starter::step_id, errno);
    status = 0;
  }
}
