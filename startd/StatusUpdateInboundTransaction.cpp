#include "StatusUpdateInboundTransaction.h"

#include "StartdLockGuards.h"

#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "job/Status.h"
#include "job/Step.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

void StatusUpdateInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

void StatusUpdateInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  int ack = -1;
  stream->decode();
  stream->routeFlag(make_route_flag(CV_XactStarter, CV_XactStartd, JobStatusCmd));
  string sid;
  if (!stream->route(sid)) {
    dprintfx(D_ALWAYS, "%s: Error routing step id from starter.\n", fn);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ StatusUpdateInboundTransaction for %s.\n", sid.c_str());
  // Only the step's starter (or a daemon of the cluster) reports its state:
  // anyone else is answered as for a step that is not here.
  StartdStep* step = senderIsDaemon("JobStatusCmd") ? Startd::theStartd->Starters.getEntry(sid) : nullptr;
  bool answered = false;
  int reported = -1;
  if (!step) {
    dprintfx(D_ALWAYS, "%s: Cannot locate step with id=%s for status update.\n", fn, sid.c_str());
    stream->skiprecord();
  } else {
    string label = "statusLock for Status " + sid;
    TracedLock g(step->_statusLock, TracedLock::WRITE, fn, __LINE__, label.c_str());
    Status* st = step->_status;
    if (!st) {
      dprintfx(D_ALWAYS, "%s: No status object found for %s.\n", fn, sid.c_str());
      stream->skiprecord();
    } else {
      // The step lock guards the status against its readers (the orders
      // that test whether the step has ended); it is taken inside the
      // status lock and let go before the status is processed.
      StepLockGuard stepHold(*step, fn);
      int previous = st->_state;
      st->_old_state = previous;
      const bool routed = st->routeFastPath(*stream) && stream->skiprecord();
      if (!routed) {
        st->_state = previous;
        st->clearMessages();
      }
      stepHold.release();
      if (!routed) {
        dprintfx(D_ALWAYS, "%s: Error routing status object for %s.\n", fn, sid.c_str());
      } else {
        dprintfx(D_COMMAND_TRACE, "@@@ JOB_STATUS: Status %s, received from Step id %s.\n", st->stateName(),
                 sid.c_str());
        ack = 1;
        if ((step->_energy_flag & Step::FLAG_ENERGY_ON) && step->isTerminated()) {
          // The energy figures take a while: the starter is not kept waiting.
          stream->encode();
          status = send_ack(ack);
          answered = true;
        }
        reported = st->_state;
        // The state before the record, since the record carries an old
        // state of the starter's own.
        step->receive_status(static_cast<Status::state_code>(previous));
      }
    }
    g.release();
    step->unref(fn);
  }
  if (!answered) {
    stream->encode();
    status = send_ack(ack);
  }
  // A running step has taken its pre-started starter, if it had one, and a
  // preempted one has given up its slot: the idle starters are brought to
  // size again.
  if ((reported == Status::STATE_RUNNING || reported == Status::STATE_PREEMPTED) &&
      StarterTable::prestartersConfigured())
    Startd::theStartd->Starters.prestarters.post(PrestartedStarters::POST_UPDATE);
  dprintfx(D_COMMAND_TRACE, "StatusUpdateInboundTransaction completed for %s.\n", sid.c_str());
}
