#include "SignalJobInboundTransaction.h"

#include <cerrno>

#include "fwork/AllCommands.h"
#include "JobMgr.h"
#include "Starter.h"
#include "thread/Timer.h"
#include "util/Debug.h"

namespace {
constexpr int kSignalFirstWaitMs = 120000;

// The signal that goes before a kill or vacate order: delivered, then the
// step's processes get their time to act on it.
void signal_first(JobMgr* m, int signal_flag, int signal) {
  if (signal_flag != 1) return;
  if (m) m->signalStep(signal);
  Timer::delay(kSignalFirstWaitMs);
}
}  // namespace

void SignalJobInboundTransaction::do_command() {
  Starter* st = Starter::theStarter;
  stream->decode();
  int signal_to_starter = 0;
  string step_id;
  int command = 0;
  int kill_OK = 0;
  int signal_flag = 0;
  if (!stream->route(signal_to_starter) || !stream->route(step_id) || !stream->route(command) ||
      !stream->route(kill_OK) || !stream->route(signal_flag) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "Could not get command data, errno=%d.\n", errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ SignalJobCmd stepid %s\n", step_id.c_str());
  if (!st) return;
  // An order names the step it is meant for: one for another step (a
  // starter whose pid the daemon confused with another's) is not obeyed.
  if (step_id != st->step_id_arg) {
    dprintfx(D_ALWAYS, "%s Ignoring the signal order for step %s: this starter runs step %s.\n",
             Starter::step_id, step_id.c_str(), st->step_id_arg.c_str());
    return;
  }
  JobMgr* m = st->job_mgr;
  switch (command) {
    case SignalJobCmd:
      if (m) m->signalStep(signal_to_starter);
      break;
    case VacateJobCmd:
      signal_first(m, signal_flag, signal_to_starter);
      st->handleSigtstp();
      break;
    case KillJobCmd:
      signal_first(m, signal_flag, signal_to_starter);
      if (kill_OK == 2)
        st->handleSigint();
      else if (kill_OK == 3)
        st->handleSigquit();
      break;
    default:
      dprintfx(D_TRANSACTION, "Unknown command type\n");
  }
}
