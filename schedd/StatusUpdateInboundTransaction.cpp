/*
 * Receives step status reports, for one machine or for a subtree of machines, and applies them to
 * the step's record. Both commands take the same path: decode the id, dispatch time and statuses,
 * look the step up, choose an answer, read or skip the rest of the record, send the answer, then
 * update the stored statuses under the step's write lock. The shared base class keeps the decoded
 * values, the last stream result in status and one step reference in ss. The record has to be
 * finished before the answer goes out, because answer() may begin reading another one.
 */
#include "StatusUpdateInboundTransaction.h"

#include <algorithm>
#include <vector>

#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "fwork/HierarchicalCommunique.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/TimeText.h"
#include "ScheddLockGuards.h"

namespace {
// The one refused transition: a machine already preempted in a step being
// preempted does not come back to running by a late report.
struct Refused {
  // The first value is a Step state, while the other two are Status states of one machine, so the
  // three cannot be swapped in a row or in a call of fsmCheck.
  int step, stored, received;
};
// A row refuses only its exact combination. A stored STATE_PREEMPTED followed by a received
// STATE_RUNNING is refused while the step is in STATE_PREEMPT_PENDING, but the same pair passes in
// another step state.
const Refused invalids[] = {
    {Step::STATE_PREEMPT_PENDING, Status::STATE_PREEMPTED, Status::STATE_RUNNING},
    {Step::STATE_PREEMPT_PENDING, Status::STATE_PREEMPTED, Status::STATE_SOME_RUNNING},
};

constexpr int kStatusRouteFlag = 0x4200003f;
constexpr int kHierStatusRouteFlag = 0x4200009e;
constexpr DebugFlags D_ROLLUP = static_cast<DebugFlags>(0x8020000000LL);

string when(long t) {
  return time_text(static_cast<time_t>(t));
}

// The job's and the starter's cpu times under a heading (roll-up category).
void log_times(const char* prefix, const char* heading, const string& sid, const Rusage& job,
               const Rusage& starter) {
  if (!dprintf_flag_is_set(D_ROLLUP)) return;
  // The heading is itself a format string with two %s, filled with the prefix and then the step
  // id, so a caller must pass one of that shape.
  string head = string::format(heading, prefix, sid.c_str());
  // Microseconds are padded to six digits so that the point reads as a decimal point: 5 seconds
  // and 42 microseconds print as 5.000042.
  dprintfx(D_ROLLUP, "%s job stime = %d.%06d, utime = %d.%06d\n starter stime = %d.%06d, utime = %d.%06d\n",
           head.c_str(), static_cast<int>(job._ru.ru_stime_sec), static_cast<int>(job._ru.ru_stime_usec),
           static_cast<int>(job._ru.ru_utime_sec), static_cast<int>(job._ru.ru_utime_usec),
           static_cast<int>(starter._ru.ru_stime_sec), static_cast<int>(starter._ru.ru_stime_usec),
           static_cast<int>(starter._ru.ru_utime_sec), static_cast<int>(starter._ru.ru_utime_usec));
}

// Hands the stored status of the named machine to the state machine; the
// machine is the step's own entry of its machine list.
void apply_status(KmDaemon* d, ScheddStep* ss, const char* name) REQUIRES(ss) {
  // A negative index means the name is not in the machine list; it must be caught before it is
  // used as a subscript below.
  int i = ss->machineIndex(string(name));
  if (i < 0) {
    dprintfx(D_ALWAYS, "JOB_STATUS: Step %s unable to update status for machine %s.\n", ss->ssid.c_str(),
             name);
    return;
  }
  // No status is passed on, only the machine and the step, so callers have to update the stored
  // status before they call this function.
  d->jobStatusCommand(ss->machine_list[i], ss);
}
}  // namespace

// Compares all three states with each row and allows whatever is not listed, so refusing a further
// transition takes only a new row.
bool fsmCheck(int step_state, int stored_state, int received_state) {
  for (const Refused& r : invalids)
    if (r.step == step_state && r.stored == stored_state && r.received == received_state) return false;
  return true;
}

// Covers the early returns of the do_command methods, which leave without dropping the reference.
// After an explicit releaseStep, ss is null and nothing happens here.
ScheddStatusInboundTransaction::~ScheddStatusInboundTransaction() {
  releaseStep("~ScheddStatusInboundTransaction");
}

void ScheddStatusInboundTransaction::set_thread_control() {
  Thread::loseControl();
}

int ScheddStatusInboundTransaction::commandFilter() {
  // The result 0 lets the report in and 1 refuses it. The check looks only at the peer's identity;
  // whether the sender belongs to the step is decided later, once the step is known.
  if (is_cluster_daemon(peerIdentity())) return 0;
  dprintfx(D_ALWAYS, "%s: Status report from %s refused: the sender is not a daemon of this cluster.\n",
           msg_prefix, senderName());
  return 1;
}

const char* ScheddStatusInboundTransaction::senderName() const {
  if (machine) return machine->name();
  const PeerIdentity* id = peerIdentity();
  return (id && !id->address.empty()) ? id->address.c_str() : "unknown";
}

void ScheddStatusInboundTransaction::releaseStep(const char* label) {
  // step was taken from ss->step and is covered by the same reference, so both pointers are
  // cleared together and neither may be used afterwards.
  if (ss) ss->rel_stepRef(label);
  ss = nullptr;
  step = nullptr;
}

int ScheddStatusInboundTransaction::routeStepId() {
  status = stream->route(sid);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error(%d) receiving step id from Startd on %s.\n", msg_prefix, status,
             senderName());
  else
    dprintfx(D_HIERARCHICAL, "%s: Received step id(%s) from Startd(%s)\n", msg_prefix, sid.c_str(),
             senderName());
  return status;
}

int ScheddStatusInboundTransaction::routeDispatchTime() {
  status = stream->route32(dispatch_time);
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error(%d) receiving dispatch_time from Startd on %s, for step %s.\n", msg_prefix,
             status, senderName(), sid.c_str());
  else
    dprintfx(D_HIERARCHICAL, "%s: Received dispatch_time(%s) from Startd(%s) for step(%s)\n", msg_prefix,
             when(dispatch_time).c_str(), senderName(), sid.c_str());
  return status;
}

int ScheddStatusInboundTransaction::routeStatus(Status& s) {
  // The sender's version picks the decoder: the fast path from CV_VERSION_STATUS_FAST_PATH on, the
  // general route below it. The cast selects the route overload that takes an Element.
  bool fast = remoteVersion() >= CV_VERSION_STATUS_FAST_PATH;
  status = fast ? s.routeFastPath(*stream) : stream->route(static_cast<Element&>(s));
  if (!status) {
    dprintfx(D_ALWAYS,
             fast ? "%s: Error receiving status for step(%s)from Startd(%s)\n"
                  : "%s: Error receiving status for step(%s) from Startd(%s)\n",
             msg_prefix, sid.c_str(), senderName());
  } else if (strcmpx(msg_prefix, "STATUS_UPDATE") == 0) {
    dprintfx(D_HIERARCHICAL, "%s: Received status(%s) for step(%s) from Startd(%s)\n", msg_prefix,
             s.stateName(), sid.c_str(), senderName());
  } else {
    dprintfx(D_HIERARCHICAL, "%s: Received dispatch_usage for step(%s) from Startd(%s)\n", msg_prefix,
             sid.c_str(), senderName());
  }
  return status;
}

int ScheddStatusInboundTransaction::routeStatusList() {
  bool fast = remoteVersion() >= CV_VERSION_STATUS_FAST_PATH;
  // Uses the same version threshold as routeStatus, but an older sender's list is read with
  // decode_set instead of route.
  if (fast) {
    status = statusList.routeFastPath(*stream);
  } else {
    status = statusList.decode_set(*stream);
  }
  if (!status)
    dprintfx(D_ALWAYS,
             fast ? "%s: Error(%d) receiving status list for step %s from Startd on %s.\n"
                  : "%s: Error(%d) receiving step %s status from Startd on %s.\n",
             msg_prefix, status, sid.c_str(), senderName());
  else
    dprintfx(D_HIERARCHICAL, "%s: Received status list for step(%s) from Startd(%s)\n", msg_prefix,
             sid.c_str(), senderName());
  return status;
}

int ScheddStatusInboundTransaction::routeSkipRecord() {
  // Keeps the result in status and logs it, which the direct skiprecord calls in the do_command
  // methods do not. It is used where a failed skip has to end the transaction.
  status = stream->skiprecord();
  if (!status)
    dprintfx(D_ALWAYS, "%s: Error(%d) receiving end-of-record from Startd on %s, for step %s.\n", msg_prefix,
             status, senderName(), sid.c_str());
  else
    dprintfx(D_HIERARCHICAL, "%s: Received end-of-record for step(%s) from Startd(%s)\n", msg_prefix,
             sid.c_str(), senderName());
  return status;
}

int ScheddStatusInboundTransaction::routeRollupUsages() {
  // Both usages are cleared first, so a read that is not reached leaves an empty value rather than
  // old figures. The step usage comes first on the stream and the starter usage second; status
  // gates each read, so a failure of the first also skips the second.
  stepUsage.clear();
  starterUsage.clear();
  if (status) {
    status = stepUsage.routeFastPath(*stream);
    if (!status)
      dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative step usage from %s.\n", msg_prefix,
               sid.c_str(), status, senderName());
    else
      dprintfx(D_HIERARCHICAL, "%s: Received cumulative step usage for step(%s) from Startd(%s)\n",
               msg_prefix, sid.c_str(), senderName());
  }
  if (status) {
    status = starterUsage.routeFastPath(*stream);
    if (!status)
      dprintfx(D_ALWAYS, "%s: (%s) Error(%d) receiving cumulative starter usage from %s.\n", msg_prefix,
               sid.c_str(), status, senderName());
    else
      dprintfx(D_HIERARCHICAL, "%s: Received cumulative starter usage for step(%s) from Startd(%s)\n",
               msg_prefix, sid.c_str(), senderName());
  }
  log_times(msg_prefix, "%s: received cpu usage for %s\n", sid, stepUsage, starterUsage);
  return status;
}

int ScheddStatusInboundTransaction::accumulateRollupUsages() {
  // Without a step there is nothing to add to, and the result is still 1.
  if (!ss) return 1;
  // The totals have a guard of their own, since the callers hold no step lock at this point. One
  // hold spans both additions and the log, so the logged totals belong together.
  TotalUsageGuard usageHold(*ss, TracedLock::WRITE);
  ss->step_usage_total.accumUsage(stepUsage);
  ss->starter_usage_total.accumUsage(starterUsage);
  log_times(msg_prefix, "%s: rollup usages after accumlation for %s\n", sid, ss->step_usage_total,
            ss->starter_usage_total);
  return 1;
}

bool ScheddStatusInboundTransaction::findReportedStep(const char* label) {
  KmDaemon* d = KmDaemon::theKmDaemon;
  // findStep takes a reference under this label. A record without a Step makes the method return
  // false but leaves ss set, so the reference still has to be dropped by releaseStep or the
  // destructor.
  ss = d ? d->findStep(sid, label) : nullptr;
  step = ss ? ss->step : nullptr;
  if (!ss)
    dprintfx(D_ALWAYS, "%s: Could not find corresponding ScheddStep for %s (dispatched at %s).\n", msg_prefix,
             sid.c_str(), when(dispatch_time).c_str());
  else if (!step)
    dprintfx(D_ALWAYS, "%s: Could not find corresponding Step for %s (dispatched at %s).\n", msg_prefix,
             sid.c_str(), when(dispatch_time).c_str());
  return step != nullptr;
}

bool ScheddStatusInboundTransaction::dispatchMatches() {
  // Keeps a late report of an earlier dispatch away from the current one. If the step was
  // dispatched at 1000 and again at 2000, a report stamped 1000 is refused, while 2000 passes.
  long own = static_cast<long>(step->dispatchTime());
  if (dispatch_time == 0 || dispatch_time == own) return true;
  dprintfx(
      D_ALWAYS,
      "%s: The transaction dispatch time (%s) does not match the step dispatch time (%s), for step %s.\n",
      msg_prefix, when(dispatch_time).c_str(), when(own).c_str(), sid.c_str());
  return false;
}

int ScheddStatusInboundTransaction::acceptance(const char* sender) {
  // A negative number_of_networks means that it is not known yet. The daemon pointer is not tested
  // here, so this may be called only after findReportedStep has succeeded, which needs a daemon.
  int ack = KmDaemon::theKmDaemon->number_of_networks < 0 ? 99 : 1;
  dprintfx(D_PARALLEL, "PXR: %s: Step %s: send ack=%d to Startd %s%s\n", msg_prefix, sid.c_str(), ack, sender,
           ack == 99 ? " asking for number_of_networks." : "");
  return ack;
}

int ScheddStatusInboundTransaction::answer(int ack, const char* sender) {
  // A failed send is logged and does not change the result; with 99 the code still goes on to read
  // the number.
  if (send_ack(ack) <= 0)
    dprintfx(D_ALWAYS, "%s: Error sending acknowledgement for step %s.\n", msg_prefix, sid.c_str());
  if (ack != 99) return 1;
  int networks = 0;
  // The report's own record was skipped after it was read: the next read
  // starts the record that carries the number.
  stream->decode();
  // The number's record is read to its end, so that the connection can
  // carry the sender's next transaction.
  if (!stream->route(networks) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "PXR: %s: Error receiving num_network for step %s.\n", msg_prefix, sid.c_str());
    // A zero status marks the transaction as failed, and the zero result makes the callers return
    // before they change a stored status.
    status = 0;
    return 0;
  }
  dprintfx(D_PARALLEL, "PXR: %s: Step %s: received number_of_networks=%d from Startd %s\n", msg_prefix,
           sid.c_str(), networks, sender);
  // Zero or a negative number is not stored. While the daemon's own value stays negative, the next
  // accepted report is answered with 99 again.
  if (networks > 0) KmDaemon::theKmDaemon->number_of_networks = networks;
  return 1;
}

// ---- JobStatusCmd ----------------------------------------------------------

void StatusUpdateInboundTransaction::do_command() {
  const char* fn = "StatusUpdateInboundTx";
  msg_prefix = "STATUS_UPDATE";
  stream->decode();
  stream->routeFlag(kStatusRouteFlag);
  if (!routeStepId()) return;
  dprintfx(D_COMMAND_TRACE, "@@@ JobStatusCmd received for stepid %s\n", sid.c_str());
  // Decoded into a local object, so the step's stored status stays as it was until the report has
  // been accepted and the write lock is held.
  Status received;
  if (!routeDispatchTime() || !routeStatus(received)) return;
  dprintfx(D_TRANSACTION, "%s: Received step id %s (dispatched at %s) from Startd on %s.\n", msg_prefix,
           sid.c_str(), when(dispatch_time).c_str(), senderName());
  KmDaemon* d = KmDaemon::theKmDaemon;
  // Starts as a refusal: each check that fails below leaves it at -1, and only the last branch
  // raises it.
  int ack = -1;
  // An unknown sender gets an empty name here, not the text of senderName(), whose fallback is an
  // address or "unknown" and is meant for the log rather than for machine lookups.
  const char* mname = machine ? machine->name() : "";
  if (findReportedStep(fn)) {
    // Another report of the step may be changing its statuses meanwhile.
    StepLockGuard stepHold(ss, TracedLock::READ, fn);
    // The sender is the machine the report is about: a report for a machine
    // that is not the step's finds no status and is refused.
    Status* stored = step->machineStatus(mname);
    if (!stored) {
      dprintfx(D_ALWAYS, "%s: %s Cannot find status object for machine %s.\n", msg_prefix, sid.c_str(),
               mname);
    } else if (ScheddStep::statusHasEnded(stored)) {
      dprintfx(D_ALWAYS, "%s: %s Status for machine %s is already terminated.\n", msg_prefix, sid.c_str(),
               mname);
    } else if (!dispatchMatches()) {
      // Logged by the check.
    } else {
      dprintfx(D_FULLDEBUG, "%s: Found corresponding ScheddStep for %s (dispatched at %s).\n", msg_prefix,
               sid.c_str(), when(dispatch_time).c_str());
      ack = acceptance(mname);
    }
  }
  // Tests step and not ack: a refused report of a known step can still have usages in its record,
  // and they must be read past before the answer.
  if (step) {
    // Another report of the step may be decoding into it meanwhile.
    int oldest;
    bool accounting;
    {
      // Only two values are copied under the lock, so the step is not locked while the code below
      // waits for data from the stream.
      StepLockGuard stepHold(ss, TracedLock::READ, fn);
      oldest = step->getOldestCVVersion();
      accounting = step->accountingOn();
    }
    if (oldest < CV_VERSION_ROLLUP_USAGES) {
      // A failed skip leaves without an answer; the destructor then drops the step reference.
      if (!routeSkipRecord()) return;
    } else if (received.isTerminated() && accounting) {
      bool read = routeRollupUsages();
      dprintfx(D_ROLLUP, "%s: Accumulating rollup usages received from %s\n", msg_prefix, mname);
      if (!read) {
        // Unreadable usages turn an accepted report into a refusal. Setting status back to 1 keeps
        // the failed read from standing as the result of the transaction, so that the -1 can still
        // be sent.
        ack = -1;
        status = 1;
      } else if (ack > 0) {
        // Reached only for an accepted report. With ack at -1 the usages have been read but are
        // not added to the totals.
        accumulateRollupUsages();
        ss->rollupReported(mname);
      }
      stream->skiprecord();
    } else {
      stream->skiprecord();
    }
  } else {
    dprintfx(D_ALWAYS, "%s: Step %s could not be located. Sending ack=%d\n", msg_prefix, sid.c_str(), ack);
    stream->skiprecord();
  }
  if (!answer(ack, mname)) {
    releaseStep(fn);
    return;
  }
  dprintfx(D_COMMAND_TRACE | D_TRANSACTION, "@@@ JobStatusCmd received(%s) for step(%s) from startd(%s)\n",
           received.stateName(), sid.c_str(), mname);
  // Both accepting answers, 1 and 99, pass this test.
  if (ack >= 1) {
    StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
    // Looked up and checked a second time, because no step lock was held while the usages were
    // read and the answer sent; another report may have ended this status meanwhile.
    Status* stored = step->machineStatus(mname);
    if (!stored) {
      dprintfx(D_ALWAYS, "%s: %s Cannot find status object for machine %s.\n", msg_prefix, sid.c_str(),
               mname);
    } else if (ScheddStep::statusHasEnded(stored)) {
      dprintfx(D_ALWAYS, "%s: %s Status for machine %s is already terminated.\n", msg_prefix, sid.c_str(),
               mname);
    } else if (!fsmCheck(step->state(), stored->state(), received.state())) {
      dprintfx(
          D_ALWAYS,
          "%s: Cannot update step status. Current step status is %s, the step machine status is %s, received "
          "step machine status is %s. The received step machine status will be ignored.\n",
          msg_prefix, Step::stateName(step->state()), stored->stateName(), received.stateName());
    } else {
      // The statuses keep no energy figures, so a final report has none to
      // fold into the stored status.
      stored->update(received);
      if (received.state() == Status::STATE_READY && step->getStepVars().flagIsSet(STEPVARS_FLAG_MPICHJOB))
        d->tryToSendMasterPort(ss);
      apply_status(d, ss, mname);
    }
    stepHold.release();
  }
  // The reference goes last, after the guard that locks the step through ss has let go.
  releaseStep(fn);
  dprintfx(D_COMMAND_TRACE, "@@@ JobStatusCmd Completed for stepid %s\n", sid.c_str());
}

// ---- HierarchicalStatusCmd -------------------------------------------------

void HierarchicalStatusUpdateInboundTransaction::stepNotFound() {
  const char* fn = "void HierarchicalStatusUpdateInboundTransaction::stepNotFound()";
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  auto* hc = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
  // Takes a reference for this method, so that the communique still exists for the rel_ref after
  // sendHierJobCmd has returned.
  hc->get_ref(fn);
  dprintfx(D_HIERARCHICAL, "%s: Instantiated Hierachical Communique to send RemoveStepCmd for step(%s)\n",
           msg_prefix, sid.c_str());
  int n = 0;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = statusList.first(c); m; m = statusList.next(c)) {
    hc->destination(m->name());
    dprintfx(D_HIERARCHICAL, " %s: Added destination machine %s for step %s. Total destinations %d\n",
             msg_prefix, m->name(), sid.c_str(), ++n);
  }
  // Passes the dispatch time of the report, not of the step. After a mismatch the removal thus
  // names the dispatch that the machines reported.
  d->sendHierJobCmd(hc, sid, HierarchicalRemoveStepCmd, nullptr, dispatch_time, 0, nullptr);
  hc->rel_ref(fn);
}

void HierarchicalStatusUpdateInboundTransaction::reportedInTree() {
  MachineAttrSet<Status>::cursor_t c = nullptr;
  // Marks each machine in the list, not just the sender, because the usages just added cover the
  // sender's whole subtree. Requires ss.
  for (CvMachine* m = statusList.first(c); m; m = statusList.next(c)) ss->rollupReported(m->name());
}

void HierarchicalStatusUpdateInboundTransaction::placeRollupUsages(const char* sender) {
  // The step's tree as its start order dealt it: the step's machines in
  // list order, with the start order's fan-out. Every top node reports for
  // its own subtree; so do their children when they send here themselves.
  std::vector<CvMachine*> dealt;
  // Null entries are left out before the tree is computed, so that index i means the same machine
  // in dealt and in places.
  for (int i = 0; i < ss->machineListCount(); ++i)
    if (ss->machine_list[i]) dealt.push_back(ss->machine_list[i]);
  std::vector<HierarchicalCommunique::TreePlace> places =
      HierarchicalCommunique::treePlaces(static_cast<int>(dealt.size()), step->_fan_out);
  for (size_t i = 0; i < dealt.size(); ++i) {
    // The top level is searched completely before level 1 is tried, and a match there ends the
    // method.
    if (places[i].level != 0 || Machine::nameCompare(dealt[i]->name(), sender) != 0) continue;
    dprintfx(D_ROLLUP, "%s: Accumulating rollup usages received from %s\n", msg_prefix, sender);
    accumulateRollupUsages();
    reportedInTree();
    return;
  }
  for (size_t i = 0; i < dealt.size(); ++i) {
    if (places[i].level != 1) continue;
    CvMachine* m = dealt[i];
    dprintfx(D_TRANSACTION, "%s: Comparing level-1 machine %s with sender %s\n", msg_prefix, m->name(),
             sender);
    if (Machine::nameCompare(m->name(), sender) != 0) continue;
    if (step->machineStatus(sender)) {
      dprintfx(D_ROLLUP, "%s: Accumulating rollup usages received from %s\n", msg_prefix, sender);
      accumulateRollupUsages();
      reportedInTree();
      return;
    }
    dprintfx(D_ALWAYS,
             "%s: Machine status for %s was not found in step(%s); Discarding rollup from expected status "
             "transaction\n",
             msg_prefix, sender, sid.c_str());
    // Leaves the loop but not the method. The code below finds the same missing status and
    // discards the usages as well.
    break;
  }
  // From below the first level: its parent could not pass it on. Kept for
  // the step's end, when it counts unless the machine reports through the
  // tree meanwhile.
  CvMachine* from = nullptr;
  Status* with = nullptr;
  MachineAttrSet<Status>::cursor_t c = nullptr;
  for (CvMachine* m = statusList.first(c); m; m = statusList.next(c)) {
    if (Machine::nameCompare(m->name(), sender) != 0) continue;
    from = m;
    with = statusList.attributeAt(c);
    break;
  }
  // Caching needs a status for the sender in the step, the sender's own entry in the report and a
  // status in that entry; if one is missing, the usages are dropped.
  if (step->machineStatus(sender) && from && with) {
    dprintfx(D_ROLLUP, "%s: Caching rollup usages received from %s\n", msg_prefix, sender);
    ss->addFailureRollupEntry(from, *with, stepUsage, starterUsage);
  } else {
    dprintfx(D_ALWAYS,
             "%s: Machine status for %s was not found in step(%s); Discarding rollup from failure status "
             "transaction\n",
             msg_prefix, sender, sid.c_str());
  }
}

void HierarchicalStatusUpdateInboundTransaction::do_command() {
  const char* fn = "HierarchicalStatusUpdateInboundTx";
  msg_prefix = "H_STATUS_UPDATE";
  stream->decode();
  stream->routeFlag(kHierStatusRouteFlag);
  if (!routeStepId()) return;
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalStatusCmd stepid %s\n", sid.c_str());
  if (!routeDispatchTime()) return;
  dprintfx(D_TRANSACTION, "%s: Received step id %s (dispatched at %s) from Startd on %s.\n", msg_prefix,
           sid.c_str(), when(dispatch_time).c_str(), senderName());
  if (!routeStatusList()) return;
  KmDaemon* d = KmDaemon::theKmDaemon;
  int ack = -1;
  const char* sender = machine ? machine->name() : "";
  // The order of the two tests matters: dispatchMatches reads step, which is set only when
  // findReportedStep has returned true.
  if (!findReportedStep(fn) || !dispatchMatches()) {
    // Logged by the checks.
  } else if (!step->machineStatus(sender)) {
    // Only the top node of a subtree of the step's own machines reports it.
    dprintfx(D_ALWAYS, "%s: Status report for step %s refused: %s is not a machine of the step.\n",
             msg_prefix, sid.c_str(), senderName());
    // Returns before stepNotFound can run, so a report from outside the step sends no removal to
    // the machines it lists.
    releaseStep(fn);
    stream->skiprecord();
    send_ack(-1);
    return;
  } else {
    dprintfx(D_FULLDEBUG, "%s: Found corresponding ScheddStep for %s (dispatched at %s).\n", msg_prefix,
             sid.c_str(), when(dispatch_time).c_str());
    ack = acceptance(sender);
  }
  // At this point -1 means that the lookup failed or the dispatch differs. Unreadable usages set
  // -1 only further down, so they refuse the report without telling the machines to remove the
  // step.
  if (ack < 0) stepNotFound();
  if (step) {
    MachineAttrSet<Status>::cursor_t c = nullptr;
    statusList.first(c);
    // The first status alone decides whether the report is treated as final and its usages are
    // read. A null one counts as not final.
    Status* first = statusList.attributeAt(c);
    if (step->getOldestCVVersion() < CV_VERSION_ROLLUP_USAGES) {
      if (!routeSkipRecord()) return;
    } else if (step->accountingOn() && first && first->isTerminated()) {
      if (!routeRollupUsages()) {
        ack = -1;
        status = 1;
      } else if (ack > 0) {
        placeRollupUsages(sender);
      }
      stream->skiprecord();
    } else {
      stream->skiprecord();
    }
  } else {
    stream->skiprecord();
  }
  if (!answer(ack, sender)) {
    releaseStep(fn);
    return;
  }
  if (ack >= 1) {
    StepLockGuard stepHold(ss, TracedLock::WRITE, fn);
    HierarchicalCommunique* removal = nullptr;
    int destinations = 0;
    bool send_port = false;
    MachineAttrSet<Status>::cursor_t c = nullptr;
    for (CvMachine* m = statusList.first(c); m; m = statusList.next(c)) {
      Status* received = statusList.attributeAt(c);
      Status* stored = step->machineStatus(m->name());
      if (!stored) {
        dprintfx(D_ALWAYS, "%s: ERROR: %s Cannot find status object for machine %s.\n", msg_prefix,
                 sid.c_str(), m->name());
        // Created at the first machine without a stored status, so a report whose machines all
        // have one sends no removal. Later machines join the same communique.
        if (!removal) {
          removal = new HierarchicalCommunique(CV_XactSchedd, CV_XactStartd, 0);
          removal->get_ref(fn);
        }
        removal->destination(m->name());
        dprintfx(D_HIERARCHICAL, "%s: Added destination machine %s for step %s. Total destinations %d\n",
                 msg_prefix, m->name(), sid.c_str(), ++destinations);
        continue;
      }
      if (ScheddStep::statusHasEnded(stored)) {
        dprintfx(D_ALWAYS, "%s: %s Status for machine %s is already terminated.\n", msg_prefix, sid.c_str(),
                 m->name());
        continue;
      }
      if (!received) {
        dprintfx(D_ALWAYS, "%s:%s Null Status is received for machine %s .\n", msg_prefix, sid.c_str(),
                 m->name());
        continue;
      }
      dprintfx(D_TRANSACTION, "%s: Step %s receiving status %s from Startd on machine %s.\n", msg_prefix,
               sid.c_str(), received->stateName(), m->name());
      if (!fsmCheck(step->state(), stored->state(), received->state())) {
        dprintfx(D_ALWAYS,
                 "%s: Cannot update step status. Current step status is %s, the step machine status is %s, "
                 "received "
                 "step machine status is %s.\n",
                 msg_prefix, Step::stateName(step->state()), stored->stateName(), received->stateName());
        dprintfx(D_ALWAYS, "%s: The received step status will be ignored.\n", msg_prefix);
        // Skips this machine only; the rest of the list is still applied.
        continue;
      }
      stored->update(*received);
      apply_status(d, ss, m->name());
      if (received->state() == Status::STATE_READY && step->getStepVars().flagIsSet(STEPVARS_FLAG_MPICHJOB))
        send_port = true;
    }
    if (send_port) d->tryToSendMasterPort(ss);
    // The write lock is given up before the removal is sent, so other users of the step do not
    // wait for that call.
    stepHold.release();
    if (removal) {
      d->sendHierJobCmd(removal, sid, HierarchicalRemoveStepCmd, nullptr, dispatch_time, 0, nullptr);
      removal->rel_ref(fn);
    }
  }
  releaseStep(fn);
  dprintfx(D_COMMAND_TRACE, "@@@ HierarchicalStatusCmd Completed for stepid %s\n", sid.c_str());
}
