// The status roll-up of a step's node tree on this node: the cycle that
// collects one state change from this node and its direct children, its
// opening and closing, the bookkeeping of who has reported, the local
// update and a child's report, failed children and the time-out. The send
// itself is in StartdStepHierarchy.cpp.
#include "config/CvMachine.h"
#include "job/Job.h"
#include "job/Status.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "spool/StatusFile.h"
#include "BarrierOutboundTransaction.h"
#include "IntervalTimers.h"
#include "Startd.h"
#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
constexpr const char* kCycleRef = "StartdStep::hierarchical cycle";

// Writes the cycle's state as the step's HIERARCHICAL_STATUS record: false
// when the step's status file is there and could not be written. An object
// of its own: the step's status file object belongs to the step lock's
// holder, which the roll-up does not take.
bool write_cycle_record(const string& step_id, Status::state_code state) {
  StatusFile f(step_id);
  if (!f.fileExists()) return true;
  return f.save(StatusFile::HIERARCHICAL_STATUS, static_cast<int>(state)) != StatusFile::STATUS_FILE_FAILURE;
}
}  // namespace

bool StartdStep::newStatusUpdate(const string& node) {
  for (int i = 0; i < reported_children_names.size(); ++i)
    if (Machine::nameCompare(reported_children_names[i].c_str(), node.c_str()) == 0) return false;
  return true;
}

void StartdStep::addReportedChild(const string& node) {
  reported_children_names.insert(node);
}

void StartdStep::clearReportedChildren() {
  reported_children_names.clear();
}

void StartdStep::allChildren(const Vector<string>& names) {
  all_children = names;
}

bool StartdStep::isDirectChild(const string& node) {
  for (int i = 1; i <= _children && i < all_children.size(); ++i)
    if (Machine::nameCompare(all_children[i].c_str(), node.c_str()) == 0) return true;
  return false;
}

bool StartdStep::openHierarchicalCycle(Status::state_code state) {
  _hstate = state;
  ++hier_cycle;
  bool written = write_cycle_record(id(), state);
  if (!hier_cycle_ref) {
    ref(kCycleRef);
    hier_cycle_ref = true;
  }
  // The failed children are reported already; each counts once.
  if (reported_children < -1) reported_children = -1;
  for (int i = 0; i < failed_children_names.size(); ++i) {
    if (!newStatusUpdate(failed_children_names[i])) continue;
    ++reported_children;
    addReportedChild(failed_children_names[i]);
  }
  return written;
}

void StartdStep::resetHierarchicalStatus() {
  // Every close starts the next cycle's count afresh, also after a time-out
  // that left it incomplete: a count carried over would send the next cycle
  // before its reports are in.
  reported_children = -1;
  clearReportedChildren();
  _hstate = Status::STATE_UNINITIALIZED;
  _expt_state = Status::STATE_UNINITIALIZED;
  if (pending_tx_timer && pending_tx_timer->interval > 0) {
    pending_tx_timer->update_interval(0, PendingTxTimer::NONE);
    dprintfx(D_HIERARCHICAL, "Pending tx timer disabled for %s\n", id().c_str());
  }
  _send_status_hier = 0;
  if (!write_cycle_record(id(), Status::STATE_UNINITIALIZED))
    dprintfx(D_ALWAYS, "%s: Failed to write Hierarchical Status to Status file for step (%s).\n",
             __PRETTY_FUNCTION__, id().c_str());
  dprintfx(D_HIERARCHICAL, "%s: Hierarchical status has been reset for next transaction\n", __PRETTY_FUNCTION__);
}

void StartdStep::releaseHierarchicalCycle() {
  if (!hier_cycle_ref) return;
  hier_cycle_ref = false;
  // The caller holds a reference of its own: this is never the last one.
  unref(kCycleRef);
}

void StartdStep::cleanHierarchicalStatus() {
  failed_children_names.clear();
  clearAcctFailedChildren();
  if (_hstate != Status::STATE_UNINITIALIZED) {
    resetHierarchicalStatus();
    releaseHierarchicalCycle();
  } else {
    // No cycle open: the expectation and the request of the order before
    // go all the same.
    _expt_state = Status::STATE_UNINITIALIZED;
    _send_status_hier = 0;
    reported_children = -1;
    clearReportedChildren();
  }
  dprintfx(D_HIERARCHICAL, "%s: Cleared failed children\n", id().c_str());
}

bool StartdStep::childrenSendToSchedd() {
  // The nodes just below a top node are at level 1: at the normal end of a
  // batch step they send their COMPLETED straight to the scheduling daemon
  // (the same test as their send's), never to this node.
  return _level == 0 && _children > 0 && _status && _status->state() == Status::STATE_COMPLETED && job() &&
         job()->stepType() == Job::BATCH;
}

bool StartdStep::hierarchicalCycleComplete() {
  if (reported_children == _children) return true;
  // Nothing is to come from the children: this node's own report is all.
  return childrenSendToSchedd() && !newStatusUpdate(local_host_name());
}

int StartdStep::armHierarchicalTimer(const char* prefix) {
  Startd* d = Startd::theStartd;
  int seconds = d ? d->hierarchical_status_wait.load() : 60;
  if (prefix)
    dprintfx(D_HIERARCHICAL, "%s: Wakeup in %d seconds to check hierarchical status for step (%s)\n", prefix,
             seconds, id().c_str());
  else
    dprintfx(D_HIERARCHICAL, "Wakeup in %d seconds to check hierarchical status for step (%s)\n", seconds,
             id().c_str());
  if (pending_tx_timer)
    pending_tx_timer->update_interval(seconds * 1000, PendingTxTimer::HIER_STATUS, hier_cycle);
  return seconds;
}

void StartdStep::updateHierarchicalStatus(Status& s) {
  const char* fn = __PRETTY_FUNCTION__;
  const string local = local_host_name();
  {
    auto m = Ref<Machine>::adopt(Machine::get_machine(local.c_str()), fn);
    if (auto* cm = dynamic_cast<CvMachine*>(m.get())) {
      AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
      children_status.insert_first(*cm, nullptr, c);
      if (Status* entry = children_status.attribute(*cm, c)) *entry = s;
    }
  }
  if (_hstate == Status::STATE_UNINITIALIZED && !openHierarchicalCycle(s.state()))
    dprintfx(D_ALWAYS, "%s: Failed to write Hierarchcial Status to Status file for step (%s).\n", fn,
             id().c_str());
  armHierarchicalTimer(nullptr);
  if (newStatusUpdate(local)) {
    ++reported_children;
    addReportedChild(local);
  } else {
    dprintfx(D_TRANSACTION, "H_STATUS_UPDATE: Received redundant status update from local.\n");
  }
  Startd* d = Startd::theStartd;
  unsigned flags = d ? d->startd_environment_flags : 0;
  const char* barrier = nullptr;
  if ((flags & Startd::BARRIER_READY_STATUS) && s.state() == Status::STATE_READY)
    barrier = "READY";
  else if ((flags & Startd::BARRIER_COMPLETE_STATUS) && s.state() == Status::STATE_COMPLETED)
    barrier = "COMPLETED";
  if (barrier && d && job() && !job()->scheddHost().empty()) {
    dprintfx(D_ALWAYS, "BARRIER: This node is ready to send %s status for Step %s.\n", barrier, id().c_str());
    auto* b = new BarrierOutboundTransaction(this);
    if (!d->queueSchedd(job()->scheddHost(), b)) {
      Ref<OutboundTransAction> dropped(b, fn);
    }
  }
  if (d && d->shutting_down) {
    dprintfx(D_HIERARCHICAL,
             "H_STATUS_UPDATE: Status update received from local node for step %s during shutdown.\n",
             id().c_str());
    sendHierarchicalStatus(true);
    return;
  }
  if (hierarchicalCycleComplete()) {
    if (_children == 0 && barrier) {
      dprintfx(D_ALWAYS,
               "BARRIER: This leaf node is waiting for all nodes to become ready to send %s status for Step %s.\n",
               barrier, id().c_str());
      return;
    }
    dprintfx(D_HIERARCHICAL,
             "H_STATUS_UPDATE: Status update received from local node and from all children for step %s.\n",
             id().c_str());
    sendHierarchicalStatus(false);
    return;
  }
  dprintfx(D_HIERARCHICAL, "H_STATUS_UPDATE: %d out of %d children reported. Not forwarding hierarchical status now\n",
           reported_children < 0 ? 0 : reported_children, _children);
}

bool StartdStep::takeChildReport(const string& child, AttributedSetX<CvMachine, Status>& pairs,
                                 const Rusage* step_usage, const Rusage* starter_usage, const char* prefix) {
  // The step's final report has gone and it has left the tables: a cycle
  // opened now would never be sent or closed. The child is answered -1 and
  // sends to the scheduling daemon instead.
  if (hier_final_sent) {
    dprintfx(D_ALWAYS, "%s: Status of step %s from %s comes after the step's final report; it goes to the schedd.\n",
             prefix, id().c_str(), child.c_str());
    return false;
  }
  bool written = true;
  AttributedSetX<CvMachine, Status>::cursor_t c = nullptr;
  for (CvMachine* m = pairs.attrUiList().next(c); m; m = pairs.attrUiList().next(c)) {
    Status* got = pairs.attribute(c);
    if (!got) continue;
    if (!isBelowInTree(string(m->name()))) {
      dprintfx(D_ALWAYS, "%s: Status of step %s from %s names machine (%s), which is not below this node.\n", prefix,
               id().c_str(), child.c_str(), m->name());
      continue;
    }
    dprintfx(D_HIERARCHICAL, "%s: The status received from the machine (%s) is (%s).\n", prefix, m->name(),
             got->stateName());
    AttributedSetX<CvMachine, Status>::cursor_t at = nullptr;
    children_status.insert_last(*m, at);
    if (Status* entry = children_status.attribute(*m, at)) entry->update(*got);
    if (_hstate == Status::STATE_UNINITIALIZED && !openHierarchicalCycle(got->state())) {
      dprintfx(D_ALWAYS, "%s: Failed to write hierarchical status to status file for step (%s).\n", prefix,
               id().c_str());
      written = false;
    }
  }
  if (!newStatusUpdate(child)) {
    dprintfx(D_ALWAYS, "%s: Status update is received from a child (%s) again.\n", prefix, child.c_str());
    return written;
  }
  // A report without a pair opens no cycle and counts for none.
  if (_hstate == Status::STATE_UNINITIALIZED) return written;
  ++reported_children;
  addReportedChild(child);
  if (step_usage && starter_usage) addChildUsages(*step_usage, *starter_usage);
  if (hierarchicalCycleComplete()) {
    dprintfx(D_HIERARCHICAL, "%s: Received status updates from all children. Disabling pending transaction timer.\n",
             prefix);
    if (pending_tx_timer) pending_tx_timer->update_interval(0, PendingTxTimer::NONE);
    sendHierarchicalStatus(false);
  } else {
    Startd* d = Startd::theStartd;
    dprintfx(D_HIERARCHICAL,
             "%s: Status updates received from %d of %d children. Enabling pending transaction timer to wakeup in "
             "%d seconds\n",
             prefix, reported_children, _children, d ? d->hierarchical_status_wait.load() : 60);
    armHierarchicalTimer(prefix);
  }
  return written;
}

void StartdStep::addChildUsages(const Rusage& step_usage, const Rusage& starter_usage) {
  UsageGuard usageHold(*this, TracedLock::WRITE, __PRETTY_FUNCTION__);
  children_step_usage_cumulative.accumUsage(step_usage);
  children_starter_usage_cumulative.accumUsage(starter_usage);
}

void StartdStep::hierarchicalStatusTimedOut(unsigned cycle) {
  const char* fn = __PRETTY_FUNCTION__;
  StatusLockGuard statusHold(*this, fn);
  ChildrenStatusGuard childrenHold(*this, fn);
  // A cycle closed since the time-out was armed, and one opened since,
  // are not this time-out's.
  if (_hstate == Status::STATE_UNINITIALIZED || cycle != hier_cycle) {
    dprintfx(D_HIERARCHICAL, "%s: The time-out of an earlier cycle of step %s is ignored.\n", fn, id().c_str());
    return;
  }
  sendHierarchicalStatus(true);
}

void StartdStep::anyChildrenFailed(Vector<string>& failed) {
  if (failed.size() == 0) {
    dprintfx(D_HIERARCHICAL, "%s: Failure node list is empty.\n", id().c_str());
    return;
  }
  for (int i = 1; i <= _children && i < all_children.size(); ++i) {
    const string name = all_children[i];
    if (!failed.find(name) || failed_children_names.find(name)) continue;
    failed_children_names.insert(name);
    dprintfx(D_HIERARCHICAL, "H_Failed_Child: The child node (%s) would not update status.\n", name.c_str());
    // The accounting cycle counts the failed child too.
    markAcctChildFailed(name);
    if (_hstate == Status::STATE_UNINITIALIZED || !newStatusUpdate(name)) continue;
    ++reported_children;
    addReportedChild(name);
    if (hierarchicalCycleComplete()) sendHierarchicalStatus(false);
  }
}
