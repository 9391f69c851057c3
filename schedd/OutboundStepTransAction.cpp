/*
 * Ties an order for one machine to the step it concerns, holding references on both while it
 * lives. Queueing lists the order with the step and dequeueing unlists it. The atomic withdrawn
 * flag settles whether a purge or an answer decides the outcome: whichever sets it first wins, and
 * executeCommand and reInit then let the order drop out of its queue.
 */
#include "OutboundStepTransAction.h"

#include "config/CvMachine.h"
#include "net/CvRouteDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "thread/Thread.h"

namespace {
const char kLabel[] = "OutboundStepTransAction";
}

OutboundStepTransAction::OutboundStepTransAction(int command, SocketType type, ScheddStep* step, Requeue requeue,
                                                 int index)
    : OutboundTransAction(command, type), ss(step), requeue_flag(requeue) {
  sender = CV_XactSchedd;
  receiver = CV_XactStartd;
  if (!ss) return;
  ss->get_stepRef(kLabel);
  // With three machines listed, indexes 0 to 2 name a destination; -1 or 3 leaves machine_ null
  // and the name empty.
  if (index >= 0 && index < ss->machineListCount() && ss->machine_list[index]) {
    machine_ = ss->machine_list[index];
    machine_->get_ref(kLabel);
    machine_name_ = machine_->name();
  }
}

OutboundStepTransAction::~OutboundStepTransAction() {
  if (machine_) machine_->rel_ref(kLabel);
  if (ss) ss->rel_stepRef(kLabel);
}

const char* OutboundStepTransAction::stepId() const { return ss ? ss->ssid.c_str() : ""; }

int OutboundStepTransAction::executeCommand(CvStream* s) {
  if (withdrawn()) {
    status = 1;
    return 1;
  }
  return OutboundTransAction::executeCommand(s);
}

void OutboundStepTransAction::enqueued(MachineQueue* q) {
  OutboundTransAction::enqueued(q);
  if (ss) ss->enqueued(this);
}

void OutboundStepTransAction::dequeued() {
  // Mirrors enqueued in reverse; nothing of this object is touched after the base call.
  if (ss) ss->dequeued(this);
  OutboundTransAction::dequeued();
}

void OutboundStepTransAction::purge() {
  // The flag is set before cancel runs, so the queue's thread already sees the order as withdrawn
  // while the step is being updated.
  if (withdrawn_.exchange(true)) return;
  cancel();
}

void OutboundStepTransAction::cancel() {
  // Without a step record there is no lock to take, yet the member's hook still runs.
  if (!ss || !ss->step) {
    cancel_requeue();
    return;
  }
  StepLockGuard stepHold(ss, TracedLock::WRITE, StepLockGuard::UNLESS_HELD,
                         "virtual void OutboundStepTransAction::cancel()");
  cancel_requeue();
}

int OutboundStepTransAction::reInit(int) { return withdrawn() ? DEQUEUE : RETRY; }
