/*
 * Keeps a pool of idle starter processes at a target size from one monitor thread. Other threads
 * change the lists under the lists lock or wake the monitor through an event that holds one code;
 * a refresh pass works out how many starters are wanted, then trims, signals and spawns to match.
 * A starter moves from spawned to available and on to a step, or to the killed list once it is
 * sent SIGTERM. configure() has to come before startThread(), or the first pass aims at zero
 * starters.
 */
#include "PrestartedStarters.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "Startd.h"
#include "StartdLockGuards.h"
#include "StarterProcess.h"
#include "StarterTable.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

namespace {
const char* kListsLock = "Prestarted Starters Table";
const char* code_name(int code) { return code == PrestartedStarters::POST_RECONFIG ? "POST_RECONFIG" : "POST_UPDATE"; }
}  // namespace

PrestartedStarters::~PrestartedStarters() {
  if (!running_) return;
  // stop_ is set before the post because post() drops its code when another is pending. The
  // monitor then wakes for the pending code and still finds stop_ at the top of its next pass.
  stop_ = true;
  post(POST_KILL);
  done_.wait();
}

// The negative case is corrected before the upper bound is applied, so the bound also holds for
// the default. With slots 4 and 2, -3 becomes 1 and 10 becomes 6; with no slots at all, -3 becomes
// 1 and then 0.
int PrestartedStarters::correctedCount(int configured, int max_starters, int dstg_max_starters) {
  int n = configured;
  if (n < 0) {
    dprintfx(D_ALWAYS, "Prestarted_starters value can't be negative( %d). The default(1) is used.\n", n);
    n = 1;
  }
  int sum = max_starters + dstg_max_starters;
  if (sum < n) {
    dprintfx(D_ALWAYS,
             "Prestarted_Starters value( %d) can't be more the Max_Starters( %d) and Dstg_Max_Starters(%d). "
             "Prestarted_Starters are set to Max_Starters + Dstg_Max_Starters(%d).\n",
             n, max_starters, dstg_max_starters, sum);
    n = sum;
  }
  return n;
}

void PrestartedStarters::configure(int count, int max_starters) {
  count_ = count;
  max_starters_ = max_starters;
}

int PrestartedStarters::startThread() {
  ThreadAttrs attrs;
  // Raised before the thread exists and lowered again on failure, so that the destructor does not
  // wait for a done_ post that no thread will make.
  running_ = true;
  int rc = Thread::start(attrs, main, this, 0, "StarterTable::preStartersMain");
  if (rc < 0) {
    running_ = false;
    if (rc != -99)
      dprintfx(D_ALWAYS, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
               __PRETTY_FUNCTION__, Thread::active_count(), strerror(-rc));
    dprintfx(D_ALWAYS, "Cannot start new pre_starters thread. rc = %d\n", rc);
    Startd::die(1);
  }
  return rc;
}

void PrestartedStarters::post(post_code code) {
  // The monitor resets the event under the same semaphore, so the test and the post cannot be
  // split by a reset.
  TracedLock g(event_.event_sem, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, "prestarters event");
  if (!event_.is_posted()) event_.do_post(code);
}

void PrestartedStarters::main(void* self) { static_cast<PrestartedStarters*>(self)->monitor(); }

void PrestartedStarters::monitor() {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  int code = POST_UPDATE;
  for (;;) {
    // Decided before the pass but acted on after it, so that the last pass can still kill the idle
    // starters when stop_ is set.
    bool leaving = stop_ || !d;
    if (d) {
      ShutdownGuard shutdownHold(*d, TracedLock::READ, fn);
      leaving = leaving || d->shutting_down;
      bool refresh = !leaving && (code == POST_RECONFIG || code == POST_UPDATE);
      // What the table says is read before the lists are locked: the table
      // lock is never taken under the lists lock.
      int required = refresh ? requiredCount(code) : -1;
      TracedLock g(lists_lock_, TracedLock::WRITE, fn, __LINE__, kListsLock);
      if (required >= 0) update(code, required);
      if (code == POST_KILL) dprintfx(D_FULLDEBUG, "POST_KILL event is posted.\n");
      // Only one code is pending at a time, so a drain's POST_KILL can be
      // dropped behind another code: a pass on a drained or flushed node
      // kills the idle starters whatever woke it, and so does the last pass
      // when the lists are destroyed.
      if (code == POST_KILL || (refresh && required < 0) || stop_) killAll();
    }
    if (leaving) break;
    code = event_.wait();
    // Codes posted before this reset are dropped; the next pass reads the counts, the table status
    // and stop_ afresh.
    TracedLock g(event_.event_sem, TracedLock::WRITE, fn, __LINE__, "prestarters event");
    event_.reset();
  }
  {
    // The starters belong to their reapers: only the lists go.
    TracedLock g(lists_lock_, TracedLock::WRITE, fn, __LINE__, kListsLock);
    spawned_.clear();
    available_.clear();
  }
  dprintfx(D_FULLDEBUG, "The Prestarted Starters Monitor thread is exiting.\n");
  // The last touch of this object: the destructor may run as soon as it is
  // posted.
  done_.post(1);
}

// With 5 configured and 8 slots, 6 in use leave 2 free and the answer is 2. With 9 in use the free
// count is -1, which is raised to 0 so that it is not taken for the drain answer.
int PrestartedStarters::requiredCount(int code) {
  const char* fn = __PRETTY_FUNCTION__;
  StarterTable& t = Startd::theStartd->Starters;
  dprintfx(D_FULLDEBUG, "%s: %s event is posted.\n", fn, code_name(code));
  if (t.globalStatus() & (StarterTable::DRAINED | StarterTable::FLUSHED)) {
    dprintfx(D_FULLDEBUG, "The Startd is Drain  or Flush state. No Prestarted Starters started.\n");
    // A drained node keeps none (the monitor kills what is listed); a
    // reconfiguration signals none either.
    return -1;
  }
  int max_starters = max_starters_;
  int configured = count_;
  // The node runs no data-staging starters of its own.
  int dstg_max = 0;
  int dstg_inuse = 0;
  int inuse = t.startersInUse();
  int free_slots = max_starters + dstg_max - inuse - dstg_inuse;
  dprintfx(D_FULLDEBUG,
           "%s: The max_starters(%d), dstg_max_starters(%d), Starters in use(%d), Dstg Starters in use(%d) and "
           "configured Prestarted Starters(%d).\n",
           fn, max_starters, dstg_max, inuse, dstg_inuse, configured);
  return std::max(0, std::min(configured, free_slots));
}

// Starters are appended, so the back of a list is its youngest. With 1 spawned, 3 available and 2
// required, the spawned one goes first, then the last available one.
void PrestartedStarters::update(int code, int required) {
  // The youngest go first, unannounced ones before idle ones.
  while (static_cast<int>(spawned_.size() + available_.size()) > required) {
    auto& list = spawned_.empty() ? available_ : spawned_;
    StarterProcess* p = list.back();
    list.pop_back();
    dprintfx(D_FULLDEBUG, "The excess pre started starter( Pid = %d) is killed.\n", p->getPid());
    kill(p);
  }
  // Placed between trimming and spawning: starters just sent SIGTERM are off these lists already,
  // and new ones are not on them yet.
  if (code == POST_RECONFIG)
    for (auto* list : {&available_, &spawned_})
      for (StarterProcess* p : *list) ::kill(p->getPid(), SIGHUP);
  while (static_cast<int>(spawned_.size() + available_.size()) < required) {
    auto* p = new StarterProcess;
    // A starter that failed to start was never listed and is deleted here. Without the break the
    // loop would not end while starts keep failing, as the lists do not grow.
    if (p->exec_starter() <= 0) {
      delete p;
      dprintfx(D_FULLDEBUG, "Starter process could not be started.\n");
      break;
    }
    // The lists lock has been held since before the start, so the reaper of a starter that dies at
    // once waits in ended() and then finds it listed.
    spawned_.push_back(p);
    dprintfx(D_FULLDEBUG, "Starter process is started.\n");
  }
}

void PrestartedStarters::killAll() {
  for (auto* list : {&available_, &spawned_}) {
    for (StarterProcess* p : *list) kill(p);
    // Cleared only after the loop; kill() appends to killed_ and leaves the list being walked
    // alone.
    list->clear();
  }
}

void PrestartedStarters::kill(StarterProcess* p) {
  killed_.push_back(p);
  ::kill(p->getPid(), SIGTERM);
}

// For pid 4711 the socket is .4711_startd_sun in the command directory. lstat looks at the name
// itself, so a socket that is already gone is passed over without a message.
void PrestartedStarters::removeFiles(int pid) {
  Startd* d = Startd::theStartd;
  if (!d || pid <= 0) return;
  // The merge waits a little for a log still being closed: not with the
  // thread control held.
  Thread::BlockingSection b;
  d->clean_starter_log(pid);
  if (d->commDirectory().empty()) return;
  string path = string::format("%s/.%d_startd_sun", d->commDirectory().c_str(), pid);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0)
    dprintfx(D_ALWAYS, "Cannot remove the command socket %s of starter %d, errno = %d.\n", path.c_str(), pid,
             errno);
}

// Kills directly instead of leaving it to the monitor, whose POST_KILL may be dropped. The post
// only has to wake it, and is made after the lists lock is released.
void PrestartedStarters::clean() {
  dprintfx(D_FULLDEBUG, "cleanPrestarters is called to kill all idle Prestarted Starters.\n");
  {
    TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
    killAll();
  }
  post(POST_KILL);
}

void PrestartedStarters::makeAvailable(int pid) {
  TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
  auto it = std::find_if(spawned_.begin(), spawned_.end(), [&](StarterProcess* p) { return p->getPid() == pid; });
  if (it == spawned_.end()) {
    dprintfx(D_FULLDEBUG, "Starter(pid = %d) is not found in spawned_prestarters list.\n", pid);
    return;
  }
  // Appending here and taking from the front in takeAvailable makes the list first in, first out.
  // The copy must precede the erase, which invalidates the iterator.
  available_.push_back(*it);
  spawned_.erase(it);
  dprintfx(D_FULLDEBUG, "Prestarted Starter(pid = %d) is available.\n", pid);
}

bool PrestartedStarters::setRealStarterPid(int pid) {
  TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
  for (auto* list : {&spawned_, &available_})
    for (StarterProcess* p : *list)
      if (p->getPid() == pid) {
        p->real_StarterPid = pid;
        return true;
      }
  return false;
}

// The starter taken is on no list afterwards, so ended() will answer false for it and leave its
// files alone.
int PrestartedStarters::takeAvailable(StartdStep* step) {
  TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
  if (available_.empty()) {
    dprintfx(D_FULLDEBUG, "GETSTARTER: NO Pre Started Starter found.\n");
    return 0;
  }
  StarterProcess* p = available_.front();
  available_.erase(available_.begin());
  // Bound under the lock, so that its reaper sees the step it serves.
  return p->assignJobStep(step);
}

// Matches by pointer, not by pid. Only the loss of an available starter posts an update; one that
// dies before announcing itself does not by itself cause a new spawn.
bool PrestartedStarters::ended(StarterProcess* p) {
  bool was_available = false;
  {
    TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
    auto listed = [p](std::vector<StarterProcess*>& list) {
      auto it = std::find(list.begin(), list.end(), p);
      if (it == list.end()) return false;
      list.erase(it);
      return true;
    };
    if (!listed(spawned_) && !listed(killed_)) {
      if (!listed(available_)) return false;
      was_available = true;
    }
  }
  if (was_available) post(POST_UPDATE);
  removeFiles(p->getPid());
  return true;
}

// Both sizes are read under one hold of the lock, so a starter moving between the lists is counted
// once. Either pointer may be null.
void PrestartedStarters::counts(int* spawned, int* available) {
  TracedLock g(lists_lock_, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__, kListsLock);
  if (spawned) *spawned = static_cast<int>(spawned_.size());
  if (available) *available = static_cast<int>(available_.size());
}
