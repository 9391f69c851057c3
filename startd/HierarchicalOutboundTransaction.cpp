/*
 * Holds what the status and accounting sends about a step have in common: the copied step data,
 * the list of machine and Status pairs, the wire routines and the work after a send. A
 * hierarchical send opens with beginHierarchicalMessage, which fixes the version that later
 * decides between full form and fast path, and then runs one of the two exchange routines. Each
 * stops at the first failed write and reads the ack only after the last end of record. If the
 * receiver cannot take the list, queueFailureForm copies it into another transaction for the
 * scheduling daemon.
 */
#include "HierarchicalOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

HierarchicalOutboundTransaction::HierarchicalOutboundTransaction(int code, StartdStep* step, int count,
                                                                 int max)
    : OutboundTransAction(code, SockStream),
      retry_count(count),
      retry_max(max),
      step_id(step->id()),
      ss(step),
      dispatch_time(step->dispatchTime()) {
  sender = CV_XactStartd;
  receiver = CV_XactSchedd;
  // A step without a job leaves schedd_node empty, and queueFailureForm then has nowhere to send
  // the list.
  if (step->job()) schedd_node = step->job()->scheddHost();
  // Keeps ss valid while the transaction waits in its queue; the destructor gives this reference
  // back.
  ss->ref("HierarchicalOutboundTransaction");
}

HierarchicalOutboundTransaction::~HierarchicalOutboundTransaction() {
  // After the derived part has cleaned up after a terminated step.
  if (decrement_count_needed) ss->uncountActiveStarter();
  status_copy.reset();
  statusList.clearList();
  // Must stay last, because the active-starter count above still needs ss and this may be the
  // final reference.
  ss->unref("HierarchicalOutboundTransaction");
}

void HierarchicalOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

int HierarchicalOutboundTransaction::txStepId() {
  // route can write to its argument on a decoding stream, so a copy goes out and step_id stays as
  // constructed.
  string sid = step_id;
  status = stream->route(sid);
  if (!status) dprintfx(D_ALWAYS, "%s: Error sending step id(%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txDispatchTime() {
  if (stream->direction() == XDR_FREE) return status = 1;
  int when = i64toi32(static_cast<int64_t>(dispatch_time));
  status = stream->route(when);
  if (status && stream->decoding()) dispatch_time = when;
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending dispatch time for step(%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txStatus() {
  // Without a Status nothing is written, and the send counts as failed.
  if (!status_copy) {
    status = 0;
  } else if (remoteVersion() < CV_VERSION_STATUS_FAST_PATH) {
    Element* e = status_copy.get();
    status = stream->route(e);
  } else {
    status = status_copy->routeFastPath(*stream);
  }
  if (!status) dprintfx(D_ALWAYS, "%s: Error sending status for step(%s).\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txStatusList() {
  // Uses the version set for the whole message, not remoteVersion as txStatus does, so the list's
  // form follows the step's oldest version even when the direct receiver is newer.
  int version = peerVersion();
  if (version < CV_VERSION_STATUS_FAST_PATH) {
    dprintfx(D_HIERARCHICAL, "%s: Routing status list in slowpath; version=%d\n", msg_prefix, version);
    elem = &statusList;
    status = stream->route(elem);
    elem = nullptr;
  } else {
    dprintfx(D_HIERARCHICAL, "%s: Routing status list in fastpath; version=%d\n", msg_prefix, version);
    status = statusList.routeFastPath(*stream);
  }
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending statusList for step(%s).\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::txCumulativeUsages(bool own) {
  const char* fn = __PRETTY_FUNCTION__;
  // The node's own usage and what its finished children reported: the
  // whole subtree's. A list whose first pair ended for a node other than
  // this one still carries the usages: empty ones, the subtree's going up
  // with this node's own end.
  Rusage step_usage, starter_usage;
  // The sums are made under the read lock and sent after it is released, so a slow peer does not
  // hold up writers. With 10 seconds of the node's own and 25 from its children, 35 go out.
  if (own) {
    UsageGuard usageHold(*ss, TracedLock::READ, fn);
    step_usage.assign(ss->step_usage_cumulative, true);
    step_usage.accumUsage(ss->children_step_usage_cumulative);
    starter_usage.assign(ss->starter_usage_cumulative, true);
    starter_usage.accumUsage(ss->children_starter_usage_cumulative);
  }
  status = step_usage.routeFastPath(*stream);
  if (!status) {
    dprintfx(D_ALWAYS, "%s: Error sending cumulative step usage for step (%s)\n", msg_prefix,
             step_id.c_str());
  } else {
    status = starter_usage.routeFastPath(*stream);
    if (!status)
      dprintfx(D_ALWAYS, "%s: Error sending cumulative starter usage for step(%s)\n", msg_prefix,
               step_id.c_str());
  }
  return status;
}

int HierarchicalOutboundTransaction::txEndOfRecord() {
  status = stream->endofrecord(1);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error sending endofrecord for step (%s)\n", msg_prefix, step_id.c_str());
  return status;
}

int HierarchicalOutboundTransaction::rxAck() {
  stream->decode();
  // Both parts must work: if the record cannot be finished, the try has failed even though ack
  // already holds the value read.
  status = stream->route(ack) && stream->skiprecord();
  if (!status) dprintfx(D_ALWAYS, "%s: Error receiving ack for step(%s)\n", msg_prefix, step_id.c_str());
  return status;
}

void HierarchicalOutboundTransaction::appendStatus(CvMachine& machine, Status& given) {
  dprintfx(D_HIERARCHICAL, "%s: Status (%s) appended for the machine (%s).\n", msg_prefix, given.stateName(),
           machine.name());
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  statusList.insert_last(machine, c);
  // A machine already listed keeps its place and takes the newer Status.
  Status* entry = statusList.attribute(machine, c);
  if (!entry) return;
  entry->update(given);
  if (number != HierarchicalAcctCmd) return;
  // A 160 entry gets a usage object even when the given Status has none; it is then an empty one.
  Ref<DispatchUsage> du(new DispatchUsage, __PRETTY_FUNCTION__);
  if (DispatchUsage* from = given.dispatchUsage()) du->dup(*from);
  entry->dispatchUsage(du.get());
}

void HierarchicalOutboundTransaction::copyStatusList(HierarchicalOutboundTransaction* target) {
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  for (CvMachine* m = statusList.attrUiList().next(c); m; m = statusList.attrUiList().next(c)) {
    Status* s = statusList.attribute(c);
    if (!s) {
      dprintfx(D_HIERARCHICAL,
               "%s: Found status==NULL for machine (%s) when copying to new Outbound command.\n", msg_prefix,
               m->name());
      continue;
    }
    dprintfx(D_HIERARCHICAL, "%s: Copying status(%p) for machine (%s) to new Outbound command.\n", msg_prefix,
             static_cast<void*>(s), m->name());
    // Going through appendStatus lets the target's command number, not this transaction's, decide
    // whether the dispatch usage is copied.
    target->appendStatus(*m, *s);
  }
}

void HierarchicalOutboundTransaction::clearCumulativeUsages() {
  const char* fn = __PRETTY_FUNCTION__;
  // Own and children's totals are cleared under one hold because txCumulativeUsages sends their
  // sum. A reader must not see one half cleared, and a half left behind would be reported again.
  UsageGuard usageHold(*ss, TracedLock::WRITE, fn);
  ss->step_usage_cumulative.clear();
  ss->starter_usage_cumulative.clear();
  ss->children_step_usage_cumulative.clear();
  ss->children_starter_usage_cumulative.clear();
}

void HierarchicalOutboundTransaction::printStatusList() {
  if (!dprintf_flag_is_set(D_HIERARCHICAL)) return;
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  for (CvMachine* m = statusList.attrUiList().next(c); m; m = statusList.attrUiList().next(c))
    if (Status* s = statusList.attribute(c))
      dprintfx(D_HIERARCHICAL, "%s:The Status of machine (%s) is (%s).\n", msg_prefix, m->name(),
               s->stateName());
}

Status* HierarchicalOutboundTransaction::localStatus() {
  const string local = local_host_name();
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  // The first matching name decides. Null can mean that the machine is not listed or that its pair
  // has no Status.
  for (CvMachine* m = statusList.attrUiList().next(c); m; m = statusList.attrUiList().next(c))
    if (Machine::nameCompare(m->name(), local.c_str()) == 0) return statusList.attribute(c);
  return nullptr;
}

bool HierarchicalOutboundTransaction::usagesOnWire() {
  if (peerVersion() < CV_VERSION_ROLLUP_USAGES || !ss->accountingOn()) return false;
  // Only the first pair counts: with a running first machine and a terminated second one, the
  // answer is false.
  Status* first = firstStatus();
  return first && first->isTerminated();
}

Status* HierarchicalOutboundTransaction::firstStatus() {
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  // A null cursor starts at the first pair, so a null result here means an empty list.
  if (!statusList.attrUiList().next(c)) return nullptr;
  return statusList.attribute(c);
}

void HierarchicalOutboundTransaction::beginHierarchicalMessage() {
  stream->encode();
  stream->routeFlag(routeFlag());
  // Has to precede the list and the usages, since peerVersion reads this value back for each
  // choice of wire form.
  stream->setCommonVersion(ss->getOldestCVVersion());
}

int HierarchicalOutboundTransaction::peerVersion() const {
  // With no stream yet, the answer comes from the same source that beginHierarchicalMessage uses,
  // so usagesOnWire can be asked before the send begins.
  return stream ? stream->getCommonVersion() : ss->getOldestCVVersion();
}

string HierarchicalOutboundTransaction::destinationName() {
  return destination() ? string(destination()->name()) : schedd_node;
}

int HierarchicalOutboundTransaction::exchangeStatusList(bool with_usages, bool own_usages) {
  if (!txStepId() || !txDispatchTime() || !txStatusList()) return status;
  // An older peer gets the list and two ends of record, this one and the one below, whatever
  // with_usages says. A newer peer gets the list, the usages if asked for, and a single end.
  if (peerVersion() < CV_VERSION_ROLLUP_USAGES) {
    if (!txEndOfRecord()) {
      dprintfx(D_ALWAYS, "%s: Could not send end-of-record for step(%s)\n", msg_prefix, step_id.c_str());
      return status;
    }
  } else if (with_usages && !txCumulativeUsages(own_usages)) {
    return status;
  }
  // The ack is awaited only once the closing end of record is out; otherwise status keeps the 0 of
  // the failed write.
  if (txEndOfRecord()) rxAck();
  printStatusList();
  return status;
}

int HierarchicalOutboundTransaction::exchangeAcctList() {
  // The chain stops at the first failure, whose 0 stays in status, and ack then keeps its earlier
  // value.
  if (txStepId() && txStatusList() && txEndOfRecord()) rxAck();
  return status;
}

void HierarchicalOutboundTransaction::sendNumberOfNetworks() {
  // Without a daemon object 0 is sent, so the receiver still gets its int.
  int networks = Startd::theStartd ? Startd::theStartd->getNumberOfNetworks() : 0;
  string to = destinationName();
  dprintfx(D_PARALLEL, "PXR: %s: sending number_of_network(%d) to schedd(%s)\n", msg_prefix, networks,
           to.c_str());
  // rxAck left the stream decoding; without this turn the int would be read instead of written.
  stream->encode();
  status = stream->route(networks) && stream->endofrecord(1);
  if (!status)
    dprintfx(D_ALWAYS, "PXR: %s: Failed to send number_of_network=%d to schedd(%s), errorCode=%d\n",
             msg_prefix, networks, to.c_str(), 0);
}

void HierarchicalOutboundTransaction::queueFailureForm(HierarchicalOutboundTransaction* fail,
                                                       const char* not_found) {
  // Keeps fail alive until the return. If it was not queued, letting go of this reference is what
  // disposes of it, so the caller must not delete it.
  Ref<HierarchicalOutboundTransaction> held(fail, __PRETTY_FUNCTION__);
  // Must come before queueing, because from then on the queue's thread may be using the list.
  copyStatusList(fail);
  fail->routeTo(CV_XactSchedd);
  bool queued =
      !schedd_node.empty() && Startd::theStartd && Startd::theStartd->queueSchedd(schedd_node, fail);
  if (!queued) dprintfx(D_ALWAYS, not_found, msg_prefix, schedd_node.c_str());
}

bool HierarchicalOutboundTransaction::reportsEnd() {
  if (status_copy) return status_copy->isTerminated();
  // A hierarchical list speaks for this node only through its own pair; the
  // children's pairs, and an empty list, say nothing of this node's step.
  if (number == HierarchicalStatusCmd) {
    // An own pair takes precedence: if it is still running the answer is false, even with
    // ended_when_made set.
    if (Status* own = localStatus()) return own->isTerminated();
    return ended_when_made;
  }
  return true;
}

bool HierarchicalOutboundTransaction::listsOwnEnd() {
  Status* own = localStatus();
  // Unlike reportsEnd, a list without the local pair answers false here and ended_when_made is not
  // consulted.
  return own && own->isTerminated();
}

void HierarchicalOutboundTransaction::cleanupTerminatedStep() {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  if (!d || !reportsEnd()) return;
  // Makes the test and the update of merged_StarterPid one step when two reports of the same step
  // finish on different threads.
  StepLockGuard stepHold(*ss, fn);
  // Both tests guard the path to be removed. With /exec and step a.12.0 it is /exec/a.12.0; an
  // empty execute directory would give /a.12.0 under the root, and an unchecked id could lead out
  // of the directory.
  if (!d->executeDirectory().empty() && startd_step_id_is_safe(step_id)) {
    string run_dir = d->executeDirectory() + "/" + step_id;
    d->cleanup_dir(run_dir.c_str(), static_cast<unsigned>(-1));
  }
  // Several reports of the ended step may finish here; its starter's logs
  // are merged once.
  int pid = ss->StarterPid > 0 ? ss->StarterPid : ss->ended_StarterPid;
  // The first report with pid 4711 merges the logs and records 4711, and a second one finds it
  // equal and skips. A later starter with another pid is merged anew, and 0 or less means no
  // starter is known.
  if (pid > 0 && pid != ss->merged_StarterPid) {
    d->clean_starter_log(pid);
    ss->merged_StarterPid = pid;
  }
}
