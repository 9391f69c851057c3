#include "StarterTable.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "config/CvClass.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/CvType.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "StartdRunPolicy.h"
#include "StartdStep.h"
#include "StarterProcess.h"
#include "TimerQueues.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

namespace {
constexpr const char* kTableLock = "Lock for starter table";

}  // namespace

StarterTable::StarterTable(const string& proc_root)
    : Semaphore(1, 0, SEM_DEFAULT),
      hic_lock(1, 0, SEM_DEFAULT),
      hic_table_lock(1, 0, SEM_DEFAULT),
      proctab(proc_root),
      shutdown_count_lock(1, 0, SEM_DEFAULT),
      ckpt_interval_queue(new CkptIntervalQueue),
      ckpt_soft_limit_queue(new CkptSoftLimitQueue),
      ckpt_hard_limit_queue(new CkptHardLimitQueue) {}

StarterTable::~StarterTable() {
  const char* fn = __PRETTY_FUNCTION__;
  // No queue may hand a job over while the steps are let go.
  delete ckpt_interval_queue;
  delete ckpt_soft_limit_queue;
  delete ckpt_hard_limit_queue;
  std::vector<StartdStep*> steps;
  std::vector<StartdStep*> hic_steps;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  dprintfx(D_FULLDEBUG, "startd: starter table clean up begins, %d entries.\n", static_cast<int>(table.size()));
  steps.swap(table);
  g.release();
  {
    TracedLock h(hic_table_lock, TracedLock::WRITE, fn, __LINE__, "Lock for Hic table");
    hic_steps.swap(hic_table);
  }
  // The last reference on a job may take its step with it: dropped after
  // the locks, since a step's end may look at the table.
  for (StartdStep* s : steps) s->unref(fn);
  for (StartdStep* s : hic_steps) s->unref(fn);
  shutdown_timer.cancel();
  dprintfx(D_FULLDEBUG, "startd: starter table clean up finished\n");
}

int StarterTable::count() {
  TracedLock g(*this, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kTableLock);
  int n = static_cast<int>(table.size());
  return n;
}

int StarterTable::start_job_request(StartdStep* step) {
  int reason;
  if (!startdStateOk())
    reason = 2;
  else if (!classAdmits(step->class_name))
    reason = 4;
  else
    reason = jobStarts(step);
  if (reason) step->rejectJob(reason, "");
  return reason;
}

int StarterTable::startdStateOk() {
  int g = Global_Status;
  if (g & SUSPENDED) {
    dprintfx(D_ALWAYS, "JOB_START: Machine is Suspended. Job refused.\n");
    return 0;
  }
  if (g & FLUSHED) {
    dprintfx(D_ALWAYS, "JOB_START: Machine is Flushed. Job refused.\n");
    return 0;
  }
  if (g & DRAINED) {
    dprintfx(D_ALWAYS, "JOB_START: Machine is Drained. Job refused.\n");
    return 0;
  }
  return 1;
}

int StarterTable::jobStarts(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  ShutdownGuard shutdownHold(*d, TracedLock::READ, fn);
  int result = 0;
  if (d->shutting_down) {
    result = 3;
  } else {
    StepLockGuard stepHold(*step, fn);
    if (step->isTerminated()) {
      dprintfx(D_ALWAYS, "The job step %s was already terminated, exiting from jobStarts()\n", step->id().c_str());
      result = 3;
    } else if (step->mode() == Step::PVM) {
      dprintfx(D_ALWAYS, "The job step %s is a PVM job. Version %s of Corvane does not support PVM.\n",
               step->id().c_str(), "1.0");
      result = 16;
    } else if (step->getStepVars().checkpoint() != StepVars::CHECKPOINT_NO && !checkpointLibraryFound()) {
      dprintfx(D_ALWAYS,
               "%1$s: The job step will be rejected because the hccr component must be installed in order to run a "
               "checkpointable job step.\n",
               "Startd");
      result = 30;
    } else if (step->mode() == Step::NQS) {
      dprintfx(D_ALWAYS, "The job step %s is an NQS job. Version %s of Corvane does not support NQS.\n",
               step->id().c_str(), "1.0");
      result = 17;
    } else if (!StartdRunPolicy::jobMatch(d->localMachine(), *step, time(nullptr))) {
      result = 5;
    } else {
      result = step->start_job() > 0 ? 0 : 3;
    }
  }
  return result;
}

int StarterTable::checkpointLibraryFound() {
  std::lock_guard<std::mutex> g(hccr_lock_);
  CvCluster* c = CvConfig::this_cluster;
  if (c && c->get_int(CV_VarHalcyonEnablement)) return 1;
  struct stat st;
  if (stat("/usr/lib64/libhccr5.so", &st) != 0) return 0;
  // Once found the library is not looked for again.
  if (c) c->set_int(CV_VarHalcyonEnablement, 1);
  return 1;
}

int StarterTable::duplicateJobKey(int job_key) {
  if (job_key == -1) return 0;
  for (StartdStep* s : table)
    if (s->jobKey() == job_key) return 1;
  return 0;
}

void StarterTable::enter(StartdStep* step, const char* fn) {
  step->ref(fn);
  table.push_back(step);
}

int StarterTable::addEntry(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  bool duplicate = false;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  if (duplicateJobKey(step->jobKey()))
    duplicate = true;
  else
    enter(step, fn);
  g.release();
  if (duplicate) {
    step->rejectJob(14, "");
    return -2;
  }
  countStarters(step);
  step->setupWallClock();
  if (Startd::theStartd) Startd::theStartd->incrJobCount(Status::STATE_PENDING);
  return 1;
}

bool StarterTable::removeEntry(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  bool found = false;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  auto it = std::find(table.begin(), table.end(), step);
  if (it != table.end()) {
    table.erase(it);
    found = true;
  }
  g.release();
  // The node switches no SMT state per step and enforces no workload
  // classes, so the files are all there is to settle here; a step that is
  // not in the table (removed twice, or never admitted) still has its files
  // moved, which a second time finds none.
  StepLockGuard stepHold(*step, fn);
  step->move_files();
  stepHold.release();
  if (!found) return false;
  uncountStarters(step);
  step->unref(fn);
  Startd::forceUpdate();
  prestarters.post(PrestartedStarters::POST_UPDATE);
  return true;
}

void StarterTable::reconstruct_step(const char* path) {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  auto* step = new StartdStep;
  string file(path);
  string dir = d->executeDirectory();
  bool rebuilt = step->reconstruct(const_cast<char*>(file.c_str()), const_cast<char*>(dir.c_str()));
  if (!step->job()) {
    delete step;
    return;
  }
  dprintfx(D_ALWAYS, "%s: Step %s %s from %s.\n", fn, step->id().c_str(),
           rebuilt ? "rebuilt" : "could not be rebuilt", path);
  if (rebuilt) {
    TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
    enter(step, fn);
    g.release();
    countStarters(step);
    // Its network tables would be restored here; the node loads none.
    step->queueDeferredStatus();
  } else {
    step->fetchJob();
  }
  // The rebuild's own reference (the job made by reconstruct).
  step->unref(fn);
}

void StarterTable::insertStep(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  step->initialize();
  StartdStep* old = nullptr;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  auto it = std::find_if(table.begin(), table.end(), [&](StartdStep* s) { return s->id() == step->id(); });
  if (it != table.end()) {
    old = *it;
    table.erase(it);
  }
  enter(step, fn);
  g.release();
  if (old) uncountStarters(old);
  countStarters(step);
  // Its starter, alive after the daemon's restart, serves the step on.
  step->countActiveStarter();
  if (old) old->unref(fn);
}

void StarterTable::insertReconStep(StartdStep* step) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  bool entered = std::find(table.begin(), table.end(), step) == table.end();
  if (entered) enter(step, fn);
  g.release();
  if (entered) countStarters(step);
  step->failedRecovery();
}

void StarterTable::pass_open_socket(CvStream& stream, const string& step_id, int code, const PeerIdentity* peer) {
  StartdStep* step = getEntry(step_id);
  if (step) {
    // The passed connection starts tasks of the step as its owner: only
    // the owner (or root) may hand one over.
    bool allowed = peer && peer->authenticated && peer->uid >= 0 &&
                   (peer->uid == 0 || static_cast<unsigned>(peer->uid) == step->_uid);
    if (!allowed) {
      dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s refused a connection from uid %lld: not the step's owner.\n",
               step_id.c_str(), peer ? static_cast<long long>(peer->uid) : -1LL);
      step->unref(__PRETTY_FUNCTION__);
      step = nullptr;
    }
  } else {
    dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s cannot find starter process.\n", step_id.c_str());
  }
  if (!step) {
    // The request's record has been read to its end by the handler. A
    // PassOpenSocketCmd client, answered 1 already, sends its task request
    // before it reads on: that record is read too, or closing the
    // connection with it unread would reset it and lose the -8. The other
    // requests' clients send nothing more before they read.
    if (code == PassOpenSocketCmd) {
      stream.decode();
      if (!stream.skiprecord())
        dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s cannot read the task request.\n", step_id.c_str());
    }
    stream.encode();
    int answer = -8;
    if (!stream.route(answer) || !stream.endofrecord(1))
      dprintfx(D_ALWAYS, "PASS_OPEN_SOCKET: Job %s cannot answer the request.\n", step_id.c_str());
    return;
  }
  step->pass_open_socket(stream, code);
  step->unref(__PRETTY_FUNCTION__);
}

bool StarterTable::prestartersConfigured() {
  Startd* d = Startd::theStartd;
  return d && d->Starters.prestarters.configured() > 0;
}

std::vector<StartdStep*> StarterTable::copySteps(const char* caller, bool with_starter) {
  std::vector<StartdStep*> steps;
  TracedLock g(*this, TracedLock::READ, caller, __LINE__, kTableLock);
  for (StartdStep* s : table) {
    if (with_starter && s->StarterPid < 1) continue;
    s->ref(caller);
    steps.push_back(s);
  }
  return steps;
}

StartdStep* StarterTable::findLocked(const string& step_id) {
  for (StartdStep* s : table)
    if (s->id() == step_id) return s;
  return nullptr;
}

StartdStep* StarterTable::getEntry(const string& step_id) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  StartdStep* s = findLocked(step_id);
  if (s) s->ref(fn);
  return s;
}

StartdStep* StarterTable::getEntry(int starter_pid) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdStep* found = nullptr;
  TracedLock g(*this, TracedLock::WRITE, fn, __LINE__, kTableLock);
  for (StartdStep* s : table) {
    if (s->StarterPid == starter_pid) {
      found = s;
      found->ref(fn);
      break;
    }
  }
  return found;
}

void StarterTable::reaper(int pid, int status, StartdStep* known, int64_t spawned_at_ms) {
  const char* fn = __PRETTY_FUNCTION__;
  StartdStep* step = known;
  if (step)
    step->ref(fn);
  else
    step = getEntry(pid);
  // What the starter leaves running would outlive it: its direct children
  // as the last usage collection saw them. _taskcount is set when the
  // step is admitted.
  kill_starter_children(pid, step ? step->_taskcount * 10 : 256, spawned_at_ms);
  if (!step) {
    dprintfx(D_ALWAYS, "Starter pid %d not found in starter table\n", pid);
    return;
  }
  // The step lock is held by the start until it has recorded the pid. A
  // starter that a recovery starter has replaced is not the step's any
  // more: its end changes nothing.
  StepLockGuard stepHold(*step, fn);
  bool ours = step->StarterPid == pid;
  if (ours) {
    step->StarterPid = 0;
    step->ended_StarterPid = pid;
  }
  stepHold.release();
  if (ours)
    step->reaper(status);
  else
    dprintfx(D_FULLDEBUG, "%s: Starter process %d of step %s has been replaced; its end is not handed on.\n", fn,
             pid, step->id().c_str());
  step->unref(fn);
}

void StarterTable::vacate_order(StartdStep* step, int* result) {
  // The usage up to the order: after it the step's sampling stops.
  calc_job_usage(0, nullptr);
  step->vacate_order(SIGTSTP, result);
}
