// The starter table's work over the process table: the usage of every step
// (or of one) from a fresh snapshot, the named accounting events of a step,
// and the end of the children a dead starter leaves behind.
#include <signal.h>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "StartdLockGuards.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "job/DispatchUsage.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

namespace {
constexpr const char* kProcessTableLock = "process table";
// A step marked so during one pass has had its usage collected in it.
constexpr int kUsageCollected = 0x10;
// From this protocol version on a step carries its own accounting setting.
constexpr int kOwnAcctVersion = 220;

// Whether the daemon's accounting setting (ACCT) asks for detail.
bool daemon_acct_detail() {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return false;
  Vector<string> words = c->get_strings(CV_VarAcct);
  for (int i = 0; i < words.size(); ++i)
    if (strcasecmp(words[i].c_str(), "A_DETAIL") == 0) return true;
  return false;
}
}  // namespace

int StarterTable::calc_job_usage(int event, char* event_name) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<StartdStep*> steps = copySteps(fn);
  if (steps.empty()) return 0;

  int rc = 0;
  TracedLock ptHold(proctab._lock, TracedLock::WRITE, fn, __LINE__, kProcessTableLock);
  if (!proctab.walk_tree()) {
    dprintfx(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children in walk_tree().\n");
    rc = -1;
  } else {
    // Each snapshot entry goes to the first unmarked step of the list whose
    // starter it is. The starters' pids are read once, so that the pass
    // costs one look-up per entry rather than one step lock per entry and
    // step; the match is checked again under the step's lock.
    std::vector<std::pair<int, size_t>> starters;
    for (size_t i = 0; i < steps.size(); ++i) {
      StepLockGuard stepHold(*steps[i], fn);
      if (steps[i]->StarterPid > 0) starters.emplace_back(steps[i]->StarterPid, i);
    }
    std::sort(starters.begin(), starters.end());
    for (ProcessTableEntry* e = proctab.top(); !starters.empty() && e && e != proctab.bottom(); ++e) {
      auto it = std::lower_bound(starters.begin(), starters.end(), std::make_pair(e->pid, size_t{0}));
      for (; it != starters.end() && it->first == e->pid; ++it) {
        StartdStep* s = steps[it->second];
        StepLockGuard stepHold(*s, fn);
        if ((s->Flags & kUsageCollected) || s->StarterPid <= 0 || s->StarterPid != e->pid) continue;
        s->calc_job_usage(event, event_name, e);
        s->Flags |= kUsageCollected;
        break;
      }
    }
    proctab.freeNodes();
  }
  ptHold.release();

  for (StartdStep* s : steps) {
    StepLockGuard stepHold(*s, fn);
    // Cleared on every step: a step whose starter ended during the pass
    // would otherwise keep the mark into its recovery starter's passes.
    s->Flags &= ~kUsageCollected;
    stepHold.release();
    s->unref(fn);
  }
  return rc;
}

int StarterTable::calc_job_usage(StartdStep* step, int event, char* event_name) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!step) return 0;
  if (step->getOldestCVVersion() >= kOwnAcctVersion && !step->getAcctingDetail()) return 0;
  TracedLock ptHold(proctab._lock, TracedLock::WRITE, fn, __LINE__, kProcessTableLock);
  if (!proctab.walk_tree()) {
    dprintfx(D_ALWAYS, "STARTD: Unable to obtain resource usage for starters children in walk_tree().\n");
    return -1;
  }
  StepLockGuard stepHold(*step, fn);
  if (step->StarterPid > 0)
    for (ProcessTableEntry* e = proctab.top(); e && e != proctab.bottom(); ++e)
      if (e->pid == step->StarterPid) {
        step->calc_job_usage(event, event_name, e);
        break;
      }
  stepHold.release();
  proctab.freeNodes();
  return 0;
}

void StarterTable::recordAcctingEvent(StartdStep* step, const char* event) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!step) return;
  bool detail =
      step->getOldestCVVersion() < kOwnAcctVersion ? daemon_acct_detail() : step->getAcctingDetail();
  if (detail) {
    calc_job_usage(step, 1, const_cast<char*>(event));
    return;
  }
  // Without detail the event is recorded with the totals as they stand.
  StepLockGuard stepHold(*step, fn);
  if (DispatchUsage* u = step->dispatchUsage()) u->update_event(1, event, time(nullptr));
}

int StarterTable::kill_starter_children(int pid, int array_size, int64_t spawned_at_ms) {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<int> pids(static_cast<size_t>(array_size > 0 ? array_size : 1));
  std::vector<unsigned long long> started(pids.size());
  TracedLock ptHold(proctab._lock, TracedLock::WRITE, fn, __LINE__, kProcessTableLock);
  // A snapshot begun before the starter had its pid shows the children of
  // whatever process had that pid before: nothing of it is the starter's.
  bool current = spawned_at_ms >= 0 && proctab.lastWalkStart() >= spawned_at_ms;
  if (!current)
    dprintfx(D_FULLDEBUG, "The last process snapshot is older than starter %d: its children are not known.\n",
             pid);
  int n = current ? proctab.get_child_pids(pid, static_cast<int>(pids.size()), pids.data(), started.data()) : 0;
  if (current && n == 0) {
    // More children than the array holds: all of them are killed, not none.
    int all = proctab.child_count(pid);
    if (all > static_cast<int>(pids.size())) {
      pids.resize(static_cast<size_t>(all));
      started.resize(pids.size());
      n = proctab.get_child_pids(pid, all, pids.data(), started.data());
    }
  }
  ptHold.release();
  dprintfx(D_FULLDEBUG, "Found %d child processes of the starter %d\n", n, pid);
  const int self = getpid();
  int sent = 0;
  for (int i = 0; i < n; ++i) {
    int child = pids[static_cast<size_t>(i)];
    // A damaged snapshot must not take init or this daemon with it.
    if (child <= 1 || child == self) continue;
    // The snapshot may be old: a child that has ended since may have left
    // its pid to an unrelated process, which must not be killed. The pid
    // is pinned (a pidfd) before its start time is compared, so the
    // process checked is the one signalled.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    bool pinned = pidfd >= 0;
    // A kernel without pidfds: the start time is compared just before
    // the kill instead.
    if ((!pinned && errno != ENOSYS) || proctab.current_start_time(child) != started[static_cast<size_t>(i)]) {
      dprintfx(D_FULLDEBUG, "Process %d is not the starter's child of the snapshot any more; not signalled.\n",
               child);
      if (pinned) close(pidfd);
      continue;
    }
    dprintfx(D_FULLDEBUG, "Sending SIGKILL to %d\n", child);
    if (pinned) {
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
      close(pidfd);
    } else {
      kill(child, SIGKILL);
    }
    ++sent;
  }
  return sent;
}
