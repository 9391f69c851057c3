// The periodic accounting of a running step: its usage file is brought up
// to date and its totals go to the job's scheduling daemon.
#include <cerrno>

#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "spool/UsageFile.h"
#include "util/Ref.h"
#include "util/Debug.h"
#include "AcctUpdateCommand.h"
#include "Startd.h"
#include "StartdStep.h"

void StartdStep::send_acct_totals() {
  const char* fn = __PRETTY_FUNCTION__;
  if (isTerminated() || purge_command_port >= 0) return;
  if (_dispatch_usage && _dispatch_usage->usage_file &&
      _dispatch_usage->usage_file->fileWrite() != UsageFile::USAGE_FILE_OK)
    dprintfx(D_ALWAYS, "%s: Cannot write the usage file of step %s, errno = %d.\n", fn, id().c_str(), errno);
  string schedd = job() ? job()->scheddHost() : string();
  // The accounting of a node tree would climb the tree; its roll-up is not
  // built, so every node reports its own totals straight.
  Ref<AcctUpdateCommand> t(new AcctUpdateCommand(this), fn);
  if (!Startd::theStartd || !Startd::theStartd->queueSchedd(schedd, t.get())) {
    dprintfx(D_ALWAYS, "ACCT_UPDATE: Job %s unable to queue status file to %s.\n", id().c_str(), schedd.c_str());
  }
}
