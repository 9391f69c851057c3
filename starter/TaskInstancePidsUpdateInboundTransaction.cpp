#include "TaskInstancePidsUpdateInboundTransaction.h"

#include <cerrno>
#include <vector>

#include "job/Job.h"
#include "job/Step.h"
#include "JobMgr.h"
#include "Starter.h"
#include "util/Debug.h"

namespace {
// The task instances the step can have: the job manager's step, else the
// step held while no job manager runs it; 0 without a step.
int task_instance_bound(Starter* st) {
  Step* s = st && st->job_mgr ? st->job_mgr->step() : nullptr;
  if (!s && st && st->job) {
    Job::cursor_t c = nullptr;
    s = st->job->getFirstJobStep(c);
  }
  return s ? s->taskInstanceCount() : 0;
}
}  // namespace

void TaskInstancePidsUpdateInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  dprintfx(D_COMMAND_TRACE, "@@@ TaskInstancePidsUpdateCmd stepid %s\n", st ? st->step_id_arg.c_str() : "");
  stream->decode();
  int count = 0;
  if (!stream->route(count)) {
    dprintfx(D_ALWAYS, "%s Could not receive process id from pmd, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  int bound = task_instance_bound(st);
  if (count < 0 || count > bound) {
    dprintfx(D_ALWAYS, "%s Refusing %d task instance pids from pmd: the step has %d task instances.\n",
             Starter::step_id, count, bound);
    status = 0;
    return;
  }
  std::vector<int> pids(static_cast<size_t>(count));
  for (int& p : pids) {
    if (!stream->route(p)) {
      dprintfx(D_ALWAYS, "%s Could not receive process id from pmd, errno=%d.\n", Starter::step_id, errno);
      status = 0;
      return;
    }
  }
  if (!stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s Could not receive process id from pmd, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  JobMgr* m = st ? st->job_mgr : nullptr;
  if (m) m->updateTaskPids(pids.data(), count);
  else dprintfx(D_ALWAYS, "%s No job manager: the task instance pids are ignored.\n", Starter::step_id);
  if (!send_ack(1)) {
    dprintfx(D_ALWAYS, "%s Could not send acknowledgement tp pmd, errno=%d.\n", Starter::step_id, errno);
    status = 0;
    return;
  }
  if (dprintf_flag_is_set(D_FULLDEBUG)) {
    string list;
    for (int i = 0; i < count; ++i) list += string::format(" Task[%d]=%d", i, pids[static_cast<size_t>(i)]);
    dprintfx(D_FULLDEBUG, "%s Received task instance pids %s from pmd.\n", Starter::step_id, list.c_str());
  }
}
