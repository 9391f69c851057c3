// The step's status on this node: what a report from the starter changes,
// and how the status is passed on: up the step's node tree or straight to
// the scheduling daemon.
#include <cerrno>
#include <ctime>

#include "net/LocalHost.h"
#include "job/Job.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "AcctUpdateCommand.h"
#include "BarrierOutboundTransaction.h"
#include "SendStatusOutboundTransaction.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "StartdStep.h"
#include "StatusRouteRules.h"
#include "sdo/ProtocolVersion.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kJobRunning = 2;
constexpr int kJobRemoved = 4;
constexpr int kJobVacated = 8;
constexpr int kJobCompleted = 4096;

void trace_usage(const char* what, const string& sid, const Rusage& step, const Rusage& starter) {
  dprintfx(D_FULLDEBUG,
           "%s for %s: step utime = %lld.%06lld, stime = %lld.%06lld; starter utime = %lld.%06lld, stime = "
           "%lld.%06lld\n",
           what, sid.c_str(), static_cast<long long>(step._ru.ru_utime_sec),
           static_cast<long long>(step._ru.ru_utime_usec), static_cast<long long>(step._ru.ru_stime_sec),
           static_cast<long long>(step._ru.ru_stime_usec), static_cast<long long>(starter._ru.ru_utime_sec),
           static_cast<long long>(starter._ru.ru_utime_usec),
           static_cast<long long>(starter._ru.ru_stime_sec),
           static_cast<long long>(starter._ru.ru_stime_usec));
}

// The queue of t: the purge command's port when the step has one, else the
// scheduling daemon's status port. The queue owns t from then on; when it
// cannot be queued it is dropped here.
void queue_for_schedd(const string& host, int purge_port, OutboundTransAction* t) {
  if (!Startd::theStartd->queueSchedd(host, t, purge_port)) {
    Ref<OutboundTransAction> dropped(t, __PRETTY_FUNCTION__);
  }
}
}  // namespace

// The accounting of a report that ends the step goes into the node's
// accounting roll-up before the status goes into its status roll-up, as a
// copy made under the step lock (children -> step is the allowed order).
void StartdStep::accountingUpTheTree() {
  const char* fn = __PRETTY_FUNCTION__;
  Ref<Status> local;
  {
    StepLockGuard stepHold(*this, fn);
    local = localAcctCopy();
  }
  if (local) updateHierarchicalAcct(*local);
}

// The mode is chosen at run time, so the analysis cannot name the hold.
void StartdStep::usageLock(bool write, const char* caller) NO_THREAD_SAFETY_ANALYSIS {
  string label = "cumulative usage lock for " + id();
  if (write)
    traced_lock_write(_usageLock, caller, __LINE__, label.c_str());
  else
    traced_lock_read(_usageLock, caller, __LINE__, label.c_str());
}

void StartdStep::usageUnLock(const char* caller) NO_THREAD_SAFETY_ANALYSIS {
  string label = "cumulative usage lock for " + id();
  traced_unlock(_usageLock, caller, __LINE__, label.c_str());
}

void StartdStep::receive_status(Status::state_code previous) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!_status) return;
  Status::state_code now = _status->state();
  if (Startd* d = Startd::theStartd) {
    // A preempted step's tasks hold no starter slot of the run policy.
    if (now == Status::STATE_PREEMPTED && previous != Status::STATE_PREEMPTED)
      d->Starters.preemptEntry(this);
    else if (previous == Status::STATE_PREEMPTED && now != Status::STATE_PREEMPTED)
      d->Starters.unpreemptEntry(this);
  }
  if (Startd::theStartd) Startd::theStartd->incrJobCount(now);
  bool energy_on = (_energy_flag & Step::FLAG_ENERGY_ON) != 0;
  if (!isTerminated() && !(energy_on && now == Status::STATE_PREEMPTED)) {
    StepLockGuard recordHold(*this, fn);
    keepStatusRecords(false);
    recordHold.release();
    processStatus();
    StepLockGuard stepHold(*this, fn);
    handle_state_change(now);
    return;
  }
  StepLockGuard stepHold2(*this, fn);
  Startd::cpuscaleRusage(&_status->stepUsage()._ru);
  Startd::cpuscaleRusage(&_status->starterUsage()._ru);
  UsageGuard usageHold(*this, TracedLock::WRITE, fn);
  step_usage_cumulative.accumUsage(_status->stepUsage());
  starter_usage_cumulative.accumUsage(_status->starterUsage());
  trace_usage("Accumulated usage", id(), step_usage_cumulative, starter_usage_cumulative);
  usageHold.release();
  keepStatusRecords(true);
  if (energy.energyMeasured()) energy.energyAtEnd();
  stepHold2.release();
  step_dies();
}

void StartdStep::keepStatusRecords(bool with_usage) {
  if (!status_file || !_status) return;
  StatusFile& f = *status_file;
  const int failure = StatusFile::STATUS_FILE_FAILURE;
  // One update of the step's status: one write, one flush.
  StatusFile::Group group(&f);
  bool failed = f.save(StatusFile::STATE, static_cast<int>(_status->state())) == failure;
  failed = f.save(StatusFile::MASTER_EXIT_STATUS, _status->exitStatus()) == failure || failed;
  if (_status->startTime() > 0)
    failed = f.save(StatusFile::START_TIME, static_cast<int64_t>(_status->startTime())) == failure || failed;
  if (with_usage) {
    UsageGuard usageHold(*this, TracedLock::READ, __PRETTY_FUNCTION__);
    failed = f.save(StatusFile::ACCUM_USAGE, step_usage_cumulative._ru) == failure || failed;
    failed = f.save(StatusFile::STARTER_USAGE, starter_usage_cumulative._ru) == failure || failed;
  }
  failed = group.commit() == failure || failed;
  if (failed)
    dprintfx(D_ALWAYS, "JOB_STATUS: Step %s cannot write its status to %s, errno = %d.\n", id().c_str(),
             f.fileName().c_str(), errno);
}

void StartdStep::processStatus() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!_status) {
    dprintfx(D_ALWAYS, "%s: Step %s cannot find status object for %s.\n", fn, id().c_str(),
             local_host_name().c_str());
    return;
  }
  // The node has no SMT state of its own to stamp on the status.
  if (_status->oldState() == Status::STATE_RUNNING && _status->state() == Status::STATE_READY) {
    dprintfx(D_ALWAYS, "JOB_STATUS: Job %s had status->old_state = RUNNING so not sending to schedd at %s.\n",
             id().c_str(), job() ? job()->scheddHost().c_str() : "");
    return;
  }
  if (_status->state() == Status::STATE_READY && !networkTablesLoaded()) {
    processReadyStatus(true);
    return;
  }
  // A step of no tree, and a top node without children, report straight.
  if (_parent_node.empty() || (_level <= 0 && _children == 0)) {
    processStatusAlways();
    return;
  }
  bool up_the_tree = false;
  {
    ChildrenStatusGuard childrenHold(*this, fn);
    StatusRouteInputs in;
    in.old_state = _status->oldState();
    in.new_state = _status->state();
    in.expected = _expt_state;
    in.cycle = _hstate;
    in.fresh_report_asked = _send_status_hier == 1;
    in.rebuilt = (Flags & 0x8000) != 0;
    in.held_for_collection = (Flags & 0x10000) != 0;
    in.tables_loaded = networkTablesLoaded();
    in.terminated = isTerminated();
    StatusRoute route = hierarchicalRoute(in);
    up_the_tree = route.send;
    if (up_the_tree) {
      dprintfx(D_HIERARCHICAL, "%s\n", hierarchicalRouteText(route, in).c_str());
      if ((in.terminated && (getOldestCVVersion() < CV_VERSION_ROLLUP_USAGES || (acctFlags() & Step::ACCTING_DETAIL)) &&
           !in.rebuilt && purge_command_port < 0) ||
          in.held_for_collection)
        accountingUpTheTree();
      updateHierarchicalStatus(*_status);
    }
  }
  // No checkpoint update follows a report up the tree: checkpoints are not
  // taken on this node.
  if (up_the_tree) return;
  if ((Startd::theStartd->startd_environment_flags & Startd::BARRIER_COMPLETE_STATUS) &&
      _status->state() == Status::STATE_COMPLETED && job() && !job()->scheddHost().empty()) {
    dprintfx(D_ALWAYS, "BARRIER: This node is ready to send COMPLETED status for Step %s.\n", id().c_str());
    auto* b = new BarrierOutboundTransaction(this);
    queue_for_schedd(job()->scheddHost(), -1, b);
  }
  processStatusAlways();
}

void StartdStep::processReadyStatus(bool ready) {
  if (ready) {
    dprintfx(D_ALWAYS, "%s: Local starter reported READY.\n", id().c_str());
    if (networkTablesLoaded())
      processStatus();
    else
      _can_send_ready = 1;
    return;
  }
  if (!_can_send_ready) return;
  _can_send_ready = 0;
  dprintfx(D_ALWAYS, "%s: Local starter previously reported READY.\n", id().c_str());
  processStatus();
}

void StartdStep::processStatusAlways() {
  string schedd = job() ? job()->scheddHost() : string();
  dprintfx(D_ALWAYS, "JOB_STATUS: Job %s Status = %s\n", id().c_str(),
           _status ? _status->stateName() : "UNKNOWN");
  const string& target = purge_command_port >= 0 ? purge_command_host : schedd;
  if (target.empty()) {
    dprintfx(D_ALWAYS, "QUEUED_STATUS: Job %s unable locate schedd on %s.\n", id().c_str(), target.c_str());
    return;
  }
  bool terminated = isTerminated();
  if ((getOldestCVVersion() < CV_VERSION_ROLLUP_USAGES || (acctFlags() & Step::ACCTING_DETAIL)) &&
      terminated && purge_command_port < 0 && (!(Flags & 0x8000) || (Flags & 0x20000))) {
    auto* acct = new AcctUpdateCommand(this);
    queue_for_schedd(target, -1, acct);
  }
  dprintfx(D_ALWAYS, "QUEUED_STATUS: Step %s queueing status to schedd at %s\n", id().c_str(),
           schedd.c_str());
  auto* t = new SendStatusOutboundTransaction(this);
  if (t->status_copy && t->status_copy->state() == Status::STATE_READY && State == kJobRunning)
    t->status_copy->state(Status::STATE_RUNNING);
  if (!(Flags & 0x8000) && terminated) {
    // The step has ended here: its files go to the terminated directory
    // before the final status leaves, so that a late request finds them.
    // Its report ends the step's share of the active-starter count. What
    // its roll-up still collects goes to the scheduling daemon now.
    t->decrement_count_needed = Startd::theStartd->Starters.removeEntry(this);
    ChildrenStatusGuard childrenHold(*this, __PRETTY_FUNCTION__);
    if (_hstate != Status::STATE_UNINITIALIZED) sendHierarchicalStatus(true);
    // In no table now: a child's later report must open no cycle.
    hier_final_sent = true;
  }
  // A rebuilt ended step held for a collection has answered it.
  if (Flags & 0x10000) {
    Startd::theStartd->Starters.removeHicEntry(this);
    ChildrenStatusGuard childrenHold(*this, __PRETTY_FUNCTION__);
    hier_final_sent = true;
  }
  // No checkpoint update follows: checkpoints are not taken on this node.
  queue_for_schedd(target, purge_command_port, t);
}

void StartdStep::handle_state_change(Status::state_code state) {
  switch (state) {
    case Status::STATE_SOME_RUNNING:
      change_state(kJobRunning);
      break;
    case Status::STATE_RUNNING:
      ++run_count;
      change_state(kJobRunning);
      if (_needs_to_be_stopped) stopStepProcesses();
      break;
    case Status::STATE_COMPLETED:
      change_state(kJobCompleted);
      break;
    case Status::STATE_REJECTED:
    case Status::STATE_REMOVED:
      change_state(kJobRemoved);
      break;
    case Status::STATE_VACATED:
      change_state(kJobVacated);
      break;
    case Status::STATE_READY:
      // A preempt that came while the step was pending is carried out now;
      // a stop that found the step being terminated freezes it now.
      if (_pending_preempt) preempt();
      if (_needs_to_be_stopped) stopStepProcesses();
      break;
    default:
      // PREEMPTED: no prestarted starters wait for the main event.
      break;
  }
  Startd::forceUpdate();
}

void StartdStep::change_state(int activity) {
  State = activity;
  StateTimer = static_cast<int>(time(nullptr));
  if (Startd::theStartd)
    if (StartdMachine* m = Startd::theStartd->localMachine()) m->timeStamp(StateTimer);
}

void StartdStep::validateStatus() {
  if (!_status) return;
  Status::state_code to;
  switch (_status->state()) {
    case Status::STATE_PENDING:
    case Status::STATE_READY:
      to = Status::STATE_REJECTED;
      break;
    case Status::STATE_PREEMPTED:
      if (Startd* d = Startd::theStartd) d->Starters.unpreemptEntry(this);
      to = Status::STATE_VACATED;
      break;
    case Status::STATE_SOME_RUNNING:
    case Status::STATE_RUNNING:
      to = Status::STATE_VACATED;
      break;
    default:
      return;
  }
  _status->state(to);
  _status->setMessage(string("Starter terminated abnormally without reporting status."), Status::MSG_ERROR);
}
