// The periodic accounting of a running step: its usage file is brought up
// to date and its totals go to the job's scheduling daemon, or, in a node
// tree, up the tree with its children's (StartdStepAcctRollup.cpp).
#include <cerrno>

#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "spool/UsageFile.h"
#include "util/Ref.h"
#include "util/Debug.h"
#include "AcctUpdateCommand.h"
#include "Startd.h"
#include "StartdStep.h"

Ref<Status> StartdStep::send_acct_totals() {
  const char* fn = __PRETTY_FUNCTION__;
  if (isTerminated() || purge_command_port >= 0) return Ref<Status>();
  if (_dispatch_usage && _dispatch_usage->usage_file &&
      _dispatch_usage->usage_file->fileWrite() != UsageFile::USAGE_FILE_OK)
    dprintfx(D_ALWAYS, "%s: Cannot write the usage file of step %s, errno = %d.\n", fn, id().c_str(), errno);
  if (!_parent_node.empty() && !(_level == 0 && _children < 1) && _status) return localAcctCopy();
  string schedd = job() ? job()->scheddHost() : string();
  Ref<AcctUpdateCommand> t(new AcctUpdateCommand(this), fn);
  if (!Startd::theStartd || !Startd::theStartd->queueSchedd(schedd, t.get())) {
    dprintfx(D_ALWAYS, "ACCT_UPDATE: Job %s unable to queue status file to %s.\n", id().c_str(), schedd.c_str());
  }
  return Ref<Status>();
}

Ref<Status> StartdStep::localAcctCopy() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!_status) return Ref<Status>();
  // The copy leaves the step lock with the caller: the dispatch usage goes
  // on changing under it.
  Ref<Status> local(new Status, fn);
  local->update(*_status);
  Ref<DispatchUsage> du(new DispatchUsage, fn);
  if (_dispatch_usage) du->dup(*_dispatch_usage);
  local->dispatchUsage(du.get());
  return local;
}
