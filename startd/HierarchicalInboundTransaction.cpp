/*
 * Supplies the reading steps from which handlers of child reports are put together, along with the
 * look-up of the step concerned. The readers must be called in wire order, and each leaves its
 * result in status so that a handler can stop at the first failure. step_id has to be read before
 * locateStep, which searches by it and sets ss and ack together. accumulateUsages in turn needs
 * both the usages read and a step found.
 */
#include "HierarchicalInboundTransaction.h"

#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
constexpr const char* kHicLock = "Lock for HIC";
}

HierarchicalInboundTransaction::~HierarchicalInboundTransaction() {
  // Covers handlers that return early; after an explicit release this does nothing.
  releaseStep();
}

void HierarchicalInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

const char* HierarchicalInboundTransaction::senderName() const {
  return machine ? machine->name() : "";
}

int HierarchicalInboundTransaction::rxStepId() {
  status = stream->route(step_id);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error(%d) receiving step id from Startd(%s)\n", msg_prefix, 0, senderName());
  else
    dprintfx(D_HIERARCHICAL, "%s: Received step id(%s) from Startd(%s)\n", msg_prefix, step_id.c_str(),
             senderName());
  return status;
}

int HierarchicalInboundTransaction::rxDispatchTime() {
  if (stream->direction() == XDR_FREE) return status = 1;
  int when = i64toi32(static_cast<int64_t>(dispatch_time));
  status = stream->route(when);
  // Only a decoding stream writes back, so encoding never replaces the stored time with its 32-bit
  // form.
  if (status && stream->decoding()) dispatch_time = when;
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error(%d) receiving dispatch time from Startd(%s)\n", msg_prefix, 0,
             senderName());
  return status;
}

int HierarchicalInboundTransaction::rxStatusList() {
  if (remoteVersion() < CV_VERSION_STATUS_FAST_PATH) {
    elem = &statusList;
    status = Element::route_decode(*stream, elem);
    // elem only lends the address of the member list to the decoder; clearing it leaves no second
    // pointer to that list.
    elem = nullptr;
  } else {
    status = statusList.routeFastPath(*stream);
  }
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error receiving status list for step %s from Startd on %s.\n", msg_prefix,
             step_id.c_str(), senderName());
  return status;
}

int HierarchicalInboundTransaction::rxSkipRecord() {
  status = stream->skiprecord();
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error receiving endofrecord for step %s status from Startd on %s.\n", msg_prefix,
             step_id.c_str(), senderName());
  return status;
}

int HierarchicalInboundTransaction::rxCumulativeUsages() {
  // Both are cleared before the first read, so a failure on the step usage cannot leave a starter
  // usage from an earlier message.
  stepUsage.clear();
  starterUsage.clear();
  status = stepUsage.routeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative step usage from %s.\n", msg_prefix,
             step_id.c_str(), 0, senderName());
    return status;
  }
  status = starterUsage.routeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative starter usage from %s.\n", msg_prefix,
             step_id.c_str(), 0, senderName());
    return status;
  }
  dprintfx(D_HIERARCHICAL, "%s: Received cumulative usages from %s for %s\n", msg_prefix, senderName(),
           step_id.c_str());
  return status;
}

int HierarchicalInboundTransaction::accumulateUsages() {
  ss->addChildUsages(stepUsage, starterUsage);
  return 1;
}

int HierarchicalInboundTransaction::locateStep() {
  const char* fn = __PRETTY_FUNCTION__;
  // A repeated look-up would otherwise overwrite ss and lose the reference it holds.
  releaseStep();
  Startd* d = Startd::theStartd;
  if (!d) return 0;
  StarterTable& table = d->Starters;
  // One hold covers both searches, so no other holder of this lock can change the tables between
  // them.
  TracedLock g(table.hic_lock, TracedLock::WRITE, fn, __LINE__, kHicLock);
  ss = table.getEntry(step_id);
  if (ss) {
    dprintfx(D_HIERARCHICAL, "%s: Found corresponding StartdStep for %s (dispatched at %s).\n", msg_prefix,
             step_id.c_str(), time_text(ss->dispatchTime()).c_str());
    ack = 1;
  } else {
    dprintfx(D_ALWAYS, "%s: Could not find corresponding StartdStep for %s .\n", msg_prefix, step_id.c_str());
    // The rebuilt steps are searched only after the starter table misses. If this misses too, ack
    // keeps its former value, which is -1 on a first look-up.
    ss = table.getHicEntry(step_id);
    if (ss) {
      dprintfx(D_HIERARCHICAL, "%s: Found StartdStep for %s in reconstructed table.\n", msg_prefix,
               step_id.c_str());
      ack = 1;
    } else {
      dprintfx(D_ALWAYS, "%s: Could not find StartdStep for %s in reconstructed table.\n", msg_prefix,
               step_id.c_str());
    }
  }
  g.release();
  return ss != nullptr;
}

void HierarchicalInboundTransaction::releaseStep() {
  if (!ss) return;
  ss->unref(__PRETTY_FUNCTION__);
  // The null pointer makes a second release harmless, as when the handler releases and the
  // destructor follows.
  ss = nullptr;
}
