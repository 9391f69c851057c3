// The start of a placed step: the central manager's order, the checks, the
// pending state and the oldest protocol version of the step's machines.
#include <cerrno>

#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "InitiateExecOutboundTransaction.h"
#include "JobStatusOutboundTransaction.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddMachine.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "SimulatorTimeDelayQueue.h"
#include "sdo/CvStream.h"
#include "sdo/ProtocolVersion.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"
#include "util/TimeText.h"

namespace {
// Takes a start order from the central manager, checks it, and moves the step from idle through
// pending and starting to running. The order handler decodes the step under its write lock and
// passes it to the checks, which reject it or build its machine list, mark it pending, settle the
// oldest protocol version of its machines and send the start orders. Later, as machine statuses
// change, the step is filed as starting and then as running. Starts that lack a version share one
// query and one condition variable, both guarded by the same mutex.
constexpr char kStartLabel[] = "KmDaemon::jobStartCommand";

// One configured program, prolog or epilog, is enough; without a cluster configuration the answer
// is false.
bool user_exits_configured() {
  const CvCluster* c = CvConfig::this_cluster;
  return c && (!c->get_string(CV_VarCvClusterJobUserProlog).empty() ||
               !c->get_string(CV_VarCvClusterJobUserEpilog).empty());
}
}  // namespace

// Reads the order, answers with 1 for an accepted start or a negative code, and returns the state
// of the stream. If the step id or the cluster list cannot be read, it returns 0 at once and sends
// no answer.
int KmDaemon::jobStartCommand(CvStream& stream) {
  stream.decode();
  string sid;
  if (!stream.route(sid)) {
    dprintfx(D_ALWAYS, "JOB_START: Cannot receive step id from CM.\n");
    return 0;
  }
  // Only the low 24 bits name the transaction, so the top byte is masked off before the
  // comparison. The cluster list must be read here even though it is not used, because the step
  // follows it in the stream.
  if ((stream.routeFlag() & 0x00ffffffu) == ScaleAcrossDispatchTx) {
    Vector<string> clusters(0, 5);
    if (!clusters.route(stream)) {
      dprintfx(D_ALWAYS, "JOB_START: Cannot receive cluster list for step %s from CM.\n", sid.c_str());
      return 0;
    }
  }
  dprintfx(D_COMMAND_TRACE | D_TRANSACTION, "@@@ JOB_START: Step id %s received from CM.\n", sid.c_str());
  ScheddStep* ss = findStep(sid, kStartLabel);
  // Refusal is the default, so a step that is missing or not idle is answered with -1 without
  // further code.
  int answer = -1;
  bool read_step = false;
  StepLockGuard stepHold(ss, TracedLock::WRITE, kStartLabel);
  if (ss) {
    // Only an idle step accepts the order. Any other state means that the two daemons disagree
    // about the step, so the central manager is reset instead.
    if (ss->step && ss->step->state() == Step::STATE_IDLE) {
      answer = 1;
      read_step = true;
    } else if (ss->step) {
      dprintfx(D_ALWAYS, "JOB_START:  CM sent start order for Step %s whose state is %s.\n", sid.c_str(),
               Step::stateName(ss->step->state()));
      dprintfx(D_ALWAYS, "JOB_START:  ScheddReset is being sent to CM.\n");
      resetCM();
    }
  }
  if (!ss || !ss->step) {
    dprintfx(D_ALWAYS, "JOB_START:  Step %s cannot be found in Schedd.\n", sid.c_str());
    dprintfx(D_TRANSACTION, "JobStatusOutboundTransAction instantiated with STRING step id = %s.\n", sid.c_str());
    // The central manager still lists a step that this daemon does not have, so it is told that
    // the step is removed. The transaction is built from the id text because there is no step to
    // pass.
    auto* t = new JobStatusOutboundTransaction(sid, JobRemovedCmd);
    t->get_ref(kStartLabel);
    cmNotices().queueJobUpdate(t);
    t->rel_ref(kStartLabel);
  }
  if (read_step) {
    KmStep* step = ss->step;
    Element* e = step;
    // Decodes straight into the filed step, so a failure part way can leave dispatch data behind;
    // this is why the refusing branches below call removeDispatchData.
    bool ok = stream.route(*e) != 0;
    // The step is filed in the tree by its id: a start order must not
    // rename it.
    if (ok && step->id() != sid) {
      dprintfx(D_ALWAYS, "JOB_START: CM sent step %s as step %s; the order is refused.\n", sid.c_str(),
               step->id().c_str());
      step->id(sid);
      ok = false;
    }
    if (!ok) {
      dprintfx(D_ALWAYS, "JOB_START: Cannot receive step %s from CM.\n", sid.c_str());
      step->removeDispatchData();
      // Nothing was started: the central manager must not count the step
      // as placed.
      answer = -1;
    } else if (step->stepVars().flagIsSet(STEPVARS_FLAG_SCALE_ACROSS)) {
      dprintfx(D_ALWAYS, "JOB_START: Step %s is a scale-across step; this cluster cannot dispatch it.\n",
               sid.c_str());
      step->removeDispatchData();
      answer = -1;
    } else if (cv_simulator) {
      dprintfx(D_ALWAYS, "JOB_START: Running in simulator mode; queueing step %s to time delay queue.\n",
               sid.c_str());
      // The simulator contacts no machines: the step gets its start time here and waits in the
      // delay queue, and the order counts as accepted.
      step->startTime(time(nullptr));
      simulator_time_delay_queue->queueStep(step);
      answer = 1;
    } else {
      answer = initiateStepStart(ss, step);
    }
  }
  // Whatever of the record was not read (the step of a refused order) goes.
  int status = stream.skiprecord();
  stream.encode();
  // The && chain stops at the first failure, so no answer is written once the rest of the record
  // could not be skipped.
  status = status && stream.route(answer) && stream.endofrecord(1);
  if (ss) {
    // The lock goes before the reference, as the reference keeps the record that holds the lock.
    stepHold.release();
    ss->rel_stepRef(kStartLabel);
  }
  return status;
}

// Returns 1 once start orders are sent, -4 when a job key is needed but no key base is set, and -1
// for every other refusal. The cheap checks come first, so that nothing is filed as pending before
// they pass. Called with the step's write lock held.
int KmDaemon::initiateStepStart(ScheddStep* ss, KmStep* step) {
  Job* job = step->job();
  const string& sid = step->id();
  if (step->mode() == Step::PARALLEL && job && job->schedulerId() != string(kCorvaSchedulerId)) {
    if (!job_keys.jobKeyBaseSet()) return -4;
    job_keys.createJobKey(step);
  }
  bool interactive = job && job->stepType() == Job::INTERACTIVE;
  if (!interactive && step->machineCount() <= 0) {
    // A batch step runs its master task on its first machine; without one
    // there is nothing to start.
    dprintfx(D_ALWAYS, "JOB_START: The machine list of step %s is corrupted; the step is not started.\n",
             sid.c_str());
    string text;
    step->printMe(text);
    dprintfx(D_ALWAYS, "%s\n", text.c_str());
    return -1;
  }
  dprintfx(D_TRANSACTION, "JOB_START: Step %s on (%d) servers:\n", sid.c_str(), step->machineCount());
  dprintfx(D_TRANSACTION, "JOB_START: Step %s was dispatched at %s.\n", sid.c_str(),
           time_text(step->dispatchTime()).c_str());
  step->clearMessages();
  // Must precede the MPICH check below, which compares the version computed here.
  step->updateOldestCVVersion();

  // A daemon that is not in its running state takes no new work. The dispatch data is removed
  // before the step is rejected, and the message tells why it did not start.
  if (scheddState.load() != scheddRunning) {
    dprintfx(D_ALWAYS, "JOB_START: Step %s rejected. Schedd flushed or drained.\n", sid.c_str());
    dprintfx(D_FULLDEBUG, "JOB_START: Removing dispatch data for Step %s.\n", sid.c_str());
    step->removeDispatchData();
    step->setMessages(
        string::format("Sched reject step %s's start order because it was flushed or drained.", sid.c_str()));
    scheddRejectStep(ss);
    return -1;
  }
  if (step->getOldestCVVersion() < CV_VERSION_MPICH_JOBS &&
      step->stepVars().flagIsSet(STEPVARS_FLAG_MPICHJOB)) {
    dprintfx(D_ALWAYS,
             "JOB_START: Step %s rejected. All nodes assigned are not running Corva 3.4 or higher to run MPICH jobs.\n",
             sid.c_str());
    dprintfx(D_FULLDEBUG, "JOB_START: Removing dispatch data for Step %s.\n", sid.c_str());
    step->removeDispatchData();
    step->messages(string("This MPICH Job is not run, Because all the nodes allocated to Job are not running "
                          "Corvane version 3.4 or higher.\n"));
    scheddRejectStep(ss);
    return -1;
  }
  // Must come before markStepPending, which walks this list to file the step on each machine.
  ss->createMachineList();
  step->taskInstanceCount();
  if (user_exits_configured()) step->setFlag(Step::FLAG_JOB_USER_EXITS_OK);

  // By the time it returns -1, markStepPending has already dealt with the step, either completing
  // it or verifying its status, so no reject is needed here.
  if (markStepPending(ss) == -1) return -1;
  if (updateStepOldestCVVersion(ss, step) == -1) return -1;
  sendStartOrders(ss, step);
  return 1;
}

// Returns 1 when the step may go on. A step in one of the three waiting states passes if it has
// never started or carries the restart flag. With a start count of 1 and no flag it is completed
// as not restartable instead of being run a second time.
int KmDaemon::markStepPending(ScheddStep* ss) {
  KmStep* step = ss->step;
  const string& sid = step->id();
  Step::state_code s = step->state();
  int result;
  if (s == Step::STATE_IDLE || s == Step::STATE_UNEXPANDED || s == Step::STATE_SUBMISSION_ERR) {
    if (step->startCount() < 1 || step->stepVars().flagIsSet(STEPVARS_FLAG_RESTART)) {
      result = 1;
    } else {
      completeNonRestartableJob(ss, MailCompleteNonrestartableJob);
      return -1;
    }
  } else {
    dprintfx(D_ALWAYS, "JOB_START: Step %s not marked idle.\n", sid.c_str());
    verifyJobStatus(ss);
    return -1;
  }
  // A step flagged for no allocation still returns 1, but neither it nor its machines are filed as
  // pending.
  if (!step->flagIsSet(Step::FLAG_NO_ALLOCATE)) {
    // Read before the loop, so that every machine gets the same answer even if initDispatchUsage
    // changes the usage count.
    bool first = step->machineUsageCount() == 0;
    for (int i = 0; i < ss->machineListCount(); ++i) {
      auto* m = dynamic_cast<ScheddMachine*>(ss->machine_list[i]);
      Status* st = m ? step->machineStatus(m->name()) : nullptr;
      // List entries that are no ScheddMachine, or for which the step has no status, are passed
      // over.
      if (!m || !st) continue;
      // Requeued rather than only filed: a step still listed on the machine
      // from an earlier dispatch must not be listed twice.
      ss->requeueStep(m, st, Status::STATE_PENDING);
      ss->initDispatchUsage(m, st, first);
    }
    requeueStep(ss, Step::STATE_PENDING);
    startPreserveStepThread(step);
  }
  return result;
}

// Settles the version in stages and stops at the first that gives one: the value already in the
// step, a calculation from known machines, a short wait for reports, and a query to the resource
// manager. -1 stands for unknown throughout; if it is left at the end, the step is rejected.
int KmDaemon::updateStepOldestCVVersion(ScheddStep* ss, KmStep* step) {
  const string& sid = step->id();
  if (step->getOldestCVVersion() != -1) {
    dprintfx(D_TRANSACTION, "the oldest_cv_version(%d) is routed in step %s from scheduler.\n",
             step->getOldestCVVersion(), sid.c_str());
    return 1;
  }
  dprintfx(D_TRANSACTION, "the oldest_cv_version(%d) is not routed in step %s, and schedd calculates it.\n",
           step->getOldestCVVersion(), sid.c_str());
  step->updateOldestCVVersion();
  if (step->getOldestCVVersion() != -1) {
    dprintfx(D_TRANSACTION, "the oldest_cv_version(%d) in step %s is calculated by schedd.\n",
             step->getOldestCVVersion(), sid.c_str());
    return 1;
  }
  // Versions that execution daemons report while we wait.
  for (;;) {
    startd_upd_mtx.lock();
    // Each broadcast may concern other machines, so the version is calculated again after every
    // wakeup. The loop ends when a wait of half a second passes without a signal, and the
    // calculation is still tried once after that timeout.
    int rc = startd_upd_cond.timedwait(startd_upd_mtx, 500);
    startd_upd_mtx.unlock();
    step->updateOldestCVVersion();
    if (step->getOldestCVVersion() != -1) {
      dprintfx(D_TRANSACTION, "schedd got all nodes versions for step %s, and oldest_cv_version is %d.\n", sid.c_str(),
               step->getOldestCVVersion());
      return 1;
    }
    if (rc != 0) break;
  }
  // Testing and setting the flag under one lock lets a single start send the query; others that
  // arrive meanwhile only wait for its result. The query itself is sent after the mutex is
  // released.
  bool send = false;
  startd_upd_mtx.lock();
  if (!is_query_on_way) {
    is_query_on_way = 1;
    send = true;
  }
  startd_upd_mtx.unlock();
  if (send) {
    dprintfx(D_TRANSACTION, "query resmgr with unknown version startd nodes list.\n");
    // A query that could not be queued is not on its way: a later start
    // must be able to ask again.
    if (!step->ask_nodes_version_to_resmgr()) startdVersionsReceived(false, "KmDaemon::updateStepOldestCVVersion");
  }
  startd_upd_mtx.lock();
  // Checked again under the mutex, because the answer may have arrived since the query was sent.
  // In that case the flag is already clear, and a wait would miss the broadcast and run its full
  // two seconds.
  if (is_query_on_way) {
    dprintfx(D_TRANSACTION, "waiting most 2 secs for the response from resmgr.\n");
    int rc = startd_upd_cond.timedwait(startd_upd_mtx, 2000);
    if (rc != 0 && rc != ETIMEDOUT) dprintfx(D_ALWAYS, "Condition::timed_wait() ret %d.\n", rc);
    // The start that asked and waited in vain takes its query as lost, or
    // no later start could ever ask again.
    if (rc != 0 && send) is_query_on_way = 0;
  }
  startd_upd_mtx.unlock();
  // The result of the wait is not decisive: whether it was signalled, timed out or skipped, only a
  // fresh calculation shows if every version is known.
  step->updateOldestCVVersion();
  if (step->getOldestCVVersion() == -1) {
    dprintfx(D_ALWAYS, "schedd could not know some nodes protocol version, and reject step %s.\n", sid.c_str());
    step->messages(string("\nThe job could not be started because of schedd does not know some nodes the CV "
                          "version."));
    scheddRejectStep(ss);
    return -1;
  }
  dprintfx(D_TRANSACTION, "schedd got the oldest_cv_verstion(%d), and step %s will be started.\n",
           step->getOldestCVVersion(), sid.c_str());
  return 1;
}

namespace {
// Whether machine i of the step's machine list has a status in state.
bool machine_in(ScheddStep* ss, int i, Status::state_code state) {
  // The index is checked against the list, and a missing machine or status counts as not being in
  // the state.
  CvMachine* m = i < ss->machineListCount() ? ss->machine_list[i] : nullptr;
  Status* st = m ? ss->step->machineStatus(m->name()) : nullptr;
  return st && st->state() == state;
}

bool all_machines_in(ScheddStep* ss, Status::state_code state) {
  int n = ss->step->machineCount();
  // A list shorter than the step's machine count cannot be complete. With 3 machines counted and 2
  // listed the answer is false, even if both are in the state.
  if (n > ss->machineListCount()) return false;
  for (int i = 0; i < n; ++i)
    if (!machine_in(ss, i, state)) return false;
  return true;
}
}  // namespace

// Does nothing until every machine is ready, so it can be called after each status change and acts
// when the last one arrives.
void KmDaemon::tryToEnqueue(ScheddStep* ss) {
  if (!ss || !ss->step || !all_machines_in(ss, Status::STATE_READY)) return;
  KmStep* step = ss->step;
  // A step waiting to be preempted keeps that state, as filing it as starting would lose the
  // pending preemption.
  if (step->state() != Step::STATE_PREEMPT_PENDING) requeueStep(ss, Step::STATE_STARTING);
  if (step->mode() == Step::PARALLEL || step->mode() == Step::PVM) {
    // Only parallel and PVM steps need a separate order to execute, and it goes to the first
    // machine in the list, the master.
    CvMachine* master = ss->machineListCount() > 0 ? ss->machine_list[0] : nullptr;
    auto* t = master ? new InitiateExecOutboundTransaction(ss, 0, *this) : nullptr;
    // Held until the end of the block, because the transaction is handed to a queue and released
    // here only after the outcome is known.
    if (t) t->get_ref("void KmDaemon::tryToEnqueue(ScheddStep*)");
    if (t && queueToStartd(master, t))
      dprintfx(D_ALWAYS, "START_EXEC: Step %s InitiateExecOutbound sent to Startd on %s.\n", step->id().c_str(),
               master->name());
    else
      dprintfx(D_ALWAYS, "START_EXEC: Step %s: no initiate order can be sent to its master machine.\n",
               step->id().c_str());
    if (t) t->rel_ref("void KmDaemon::tryToEnqueue(ScheddStep*)");
  }
  startPreserveStepThread(step);
}

void KmDaemon::markStepRunning(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  // Makes repeated calls harmless: without this return each further report would raise the start
  // count and send the notices again.
  if (step->state() == Step::STATE_RUNNING) return;
  Job* job = step->job();
  bool interactive = job && job->stepType() == Job::INTERACTIVE;
  // An interactive step counts as running when all its machines are ready, any other step when its
  // first machine reports running.
  if (interactive ? !all_machines_in(ss, Status::STATE_READY) : !machine_in(ss, 0, Status::STATE_RUNNING)) return;
  // markStepPending reads this count on a later start order to tell a first start from a restart.
  step->startCount(step->startCount() + 1);
  // Saved before the requeue changes it, since the central manager is told both the new and the
  // previous state.
  int previous = step->state();
  requeueStep(ss, Step::STATE_RUNNING);
  step->number_of_networks = number_of_networks.load();
  dprintfx(D_ALWAYS, "PXR: %s: set number_of_networks = %d for step %s\n",
           "void KmDaemon::markStepRunning(ScheddStep*)", step->number_of_networks, step->id().c_str());
  if (interactive) tellAPI(ss);
  cmNotices().tell(ss, Step::STATE_RUNNING, previous);
  // The owner's tracker program learns that the step runs.
  notifyUser(ss, MailNone, Step::STATE_RUNNING);
  startPreserveStepThread(step);
}

// Wakes the waiting starts only if versions changed, but clears the query flag in either case, so
// that a failed query does not block the next one. Both happen under the mutex that the waiters
// hold when they test the flag.
void KmDaemon::startdVersionsReceived(bool changed, const char* caller) {
  startd_upd_mtx.lock();
  if (changed) {
    dprintfx(D_FULLDEBUG, "%s, broadcast that some nodes protocol version received from resmgr.\n", caller);
    startd_upd_cond.broadcast();
  }
  is_query_on_way = 0;
  startd_upd_mtx.unlock();
}
