// The status roll-up of a step's node tree on this node: the cycle that
// collects one state change from this node and its direct children, its
// opening and closing, and the bookkeeping of who has reported.
#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "IntervalTimers.h"
#include "StartdStep.h"
#include "util/Debug.h"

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
  return !reported_children_names.find(node);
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
    if (all_children[i] == node) return true;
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
