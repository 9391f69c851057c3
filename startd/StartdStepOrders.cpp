// The orders that end or move a step on this node: kill, reject, the run
// policy's pass, and the step's named locks of the status and the roll-up.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "job/Status.h"
#include "spool/StatusFile.h"
#include "RejectJobOutboundTransaction.h"
#include "SignalJobOutboundTransaction.h"
#include "Startd.h"
#include "StartdMachine.h"
#include "StartdRunPolicy.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kJobRunning = 2;
constexpr int kJobRemoved = 4;
constexpr int kJobVacated = 8;
constexpr int kJobSuspended = 16;
// A removed step whose starter has not ended it by then is forced.
constexpr time_t kForceAfterSeconds = 240;

struct ProcEntry {
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// The live process table: pid -> parent and process group, from
// /proc/<pid>/stat. The command name may hold blanks and parentheses, so
// the fields are read after its last ')'.
std::map<pid_t, ProcEntry> read_process_table() {
  std::map<pid_t, ProcEntry> table;
  DIR* d = opendir("/proc");
  if (!d) return table;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || !end || *end) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    char* close_paren = strrchr(buf, ')');
    if (!close_paren) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (sscanf(close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
    table[static_cast<pid_t>(pid)] = ProcEntry{static_cast<pid_t>(ppid), static_cast<pid_t>(pgrp)};
  }
  closedir(d);
  return table;
}
}  // namespace

void StartdStep::statusLock(const char* caller) {
  string label = "statusLock for Status " + id();
  traced_lock_write(_statusLock, caller, __LINE__, label.c_str());
}

void StartdStep::statusUnLock(const char* caller) {
  string label = "statusLock for Status " + id();
  traced_unlock(_statusLock, caller, __LINE__, label.c_str());
}

void StartdStep::childrenStatusLock(const char* caller) {
  string label = "childrenStatusLock for Status " + id();
  traced_lock_write(_childrenStatusLock, caller, __LINE__, label.c_str());
}

void StartdStep::childrenStatusUnLock(const char* caller) {
  string label = "childrenStatusLock for Status " + id();
  traced_unlock(_childrenStatusLock, caller, __LINE__, label.c_str());
}

void StartdStep::kill_job(int status, int* sig) {
  const char* fn = __PRETTY_FUNCTION__;
  StepLockGuard stepHold(*this, fn);
  dprintfx(D_ALWAYS, status == 1 ? "Called kill_job(OK)\n" : "Called kill_job(NOT_OK)\n");
  if (StarterPid <= 0) {
    dprintfx(D_ALWAYS, "Deleting pending job %s.\n", id().c_str());
    stepHold.release();
    doRejectJob(7, string());
    return;
  }
  // A checkpoint in progress under the checkpoint product would be aborted
  // here first; checkpoints are not taken on this node.
  dprintfx(D_ALWAYS, "Deleting active job %s.\n", id().c_str());
  save_usage();
  Flags |= 0x100;
  change_state(kJobRemoved);
  if (sig)
    enQueue(new SignalJobOutboundTransaction(sig, id(), KillJobCmd, status == 1 ? 2 : 3));
  else
    kill_starter(status == 1 ? SIGINT : SIGQUIT);
}

void StartdStep::doRejectJob(int reason, const string& message) {
  const char* fn = __PRETTY_FUNCTION__;
  StatusLockGuard statusHold(*this, fn);
  StepLockGuard stepHold(*this, fn);
  bool ordered = false;
  if (!isTerminated()) {
    dprintfx(D_TRANSACTION, "StartdStep::doRejectJob is not terminated \n");
    bool by_id = reason == 29 || reason == 30 || reason == 31;
    string text = rejectText(reason, by_id ? id() : message);
    string full = text.empty() ? string() : local_host_name() + ": " + text;
    if (StarterPid <= 0) {
      dprintfx(D_TRANSACTION, "StartdStep::doRejectJob: set state to REJECTED\n");
      _status->state(Status::STATE_REJECTED);
      change_state(kJobRemoved);
      if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_REJECTED));
    } else {
      dprintfx(D_TRANSACTION, "StartdStep::doRejectJob: StarterPid=%i send RejectJobCmd (%i)\n", StarterPid,
               reason);
      enQueue(new RejectJobOutboundTransaction(this, full));
      ordered = true;
    }
    // One call for the whole text: other threads' lines cannot cut it.
    if (!text.empty()) {
      dprintfx(D_ALWAYS, "Job step %s is being rejected for the following reason:\n%s\n", id().c_str(), full.c_str());
      if (!ordered) _status->setMessage(full, Status::MSG_ERROR);
    } else {
      dprintfx(D_ALWAYS, "Job step %s is being rejected.\n", id().c_str());
    }
  }
  stepHold.release();
  // Without an order to the starter the final status is made here.
  if (!ordered && _status) processStatus();
  statusHold.release();
  if (!ordered) Startd::updatecontext();
}

int StartdStep::evaluate_situation(StartdMachine* machine, time_t now) {
  // The run policy, in this order: KILL for a vacated step and VACATE for
  // a suspended one are carried out by the starter table after its pass
  // (0x800, 0x1000); SUSPEND and CONTINUE act here. An expression that
  // cannot be evaluated throws (StartdRunPolicy::machineBoolean).
  if (State == kJobVacated && StartdRunPolicy::machineBoolean("KILL", machine, *this, now)) {
    Flags |= 0x800;
    return 1;
  }
  if (State == kJobSuspended && StartdRunPolicy::machineBoolean("VACATE", machine, *this, now)) {
    Flags |= 0x1000;
    return 1;
  }
  if (State == kJobRunning && StartdRunPolicy::machineBoolean("SUSPEND", machine, *this, now)) {
    suspend_order();
    return 0;
  }
  if (State == kJobSuspended && StartdRunPolicy::machineBoolean("CONTINUE", machine, *this, now)) {
    resume_order();
    return 0;
  }
  if (State == kJobRemoved && now - static_cast<time_t>(StateTimer) > kForceAfterSeconds) {
    dprintfx(D_ALWAYS, "Forcing job %s\n", id().c_str());
    if (StarterPid <= 0) {
      dprintfx(D_ALWAYS, "Called force_job, but no starter process active\n");
      return 0;
    }
    // The starter is held still, so that it starts nothing new while the
    // step's process groups are found; its tasks run in groups of their
    // own, which its own SIGKILL would leave running on a node that is
    // then counted free.
    kill_starter(SIGSTOP);
    int n = signal_starter_descendants(SIGKILL);
    if (n)
      dprintfx(D_ALWAYS, "Step %s: SIGKILL sent to the %d processes below starter %d.\n", id().c_str(), n,
               StarterPid);
    kill_starter(SIGKILL);
  }
  return 0;
}

int StartdStep::signal_starter_descendants(int sig) {
  if (StarterPid <= 0) return 0;
  std::map<pid_t, ProcEntry> table = read_process_table();
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& [pid, e] : table) children[e.ppid].push_back(pid);
  std::vector<pid_t> found;
  std::vector<pid_t> todo{static_cast<pid_t>(StarterPid)};
  std::set<pid_t> seen{static_cast<pid_t>(StarterPid)};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      if (!seen.insert(c).second) continue;
      found.push_back(c);
      todo.push_back(c);
    }
  }
  const pid_t own_group = getpgrp();
  const pid_t self = getpid();
  std::set<pid_t> groups;
  for (pid_t p : found) {
    pid_t g = table[p].pgrp;
    if (g > 1 && g != own_group) groups.insert(g);
  }
  for (pid_t g : groups)
    if (kill(-g, sig) != 0 && errno != ESRCH)
      dprintfx(D_ALWAYS, "Cannot send signal %d to process group %d of step %s, errno = %d\n", sig,
               static_cast<int>(g), id().c_str(), errno);
  // A process in the daemon's own group is reached by itself only.
  for (pid_t p : found)
    if (p != self && p > 1) kill(p, sig);
  return static_cast<int>(found.size());
}
