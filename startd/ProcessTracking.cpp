#include "ProcessTracking.h"

#include <dirent.h>
#include <mntent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Startd.h"
#include "StartdProcFs.h"
#include "StartdStep.h"
#include "StarterTable.h"
#include "config/CvCluster.h"
#include "thread/Thread.h"
#include "thread/ThreadFsIdentity.h"
#include "util/Debug.h"

namespace {
// Each thread's own: -1 until a failing operation of that thread records
// its errno.
thread_local int tracking_errno = -1;

constexpr int kRetries = 5;
// How long the killed tasks of a group get to leave it before the check.
constexpr int kLeaveWaitMs = 5000;

// The calling thread works on the groups as root for the scope.
class AsRoot {
 public:
  AsRoot() : id_(0, 0) {}

 private:
  ThreadFsIdentity id_;
};

// Holds the clean-up lock for the scope. The lock is waited for without
// the thread control, since its holder gives the control up in its own
// waits and needs it back to finish.
class CleanupHold {
 public:
  explicit CleanupHold(std::mutex& m) : m_(m) {
    Thread::BlockingSection wait;
    m_.lock();
  }
  ~CleanupHold() { m_.unlock(); }
  CleanupHold(const CleanupHold&) = delete;
  CleanupHold& operator=(const CleanupHold&) = delete;

 private:
  std::mutex& m_;
};

bool exists(const string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

const char* why(int err) {
  return strerror(err);
}

// The cleanup of a group sleeps on a starter's reaper thread, which holds
// the thread control: the sleep gives it up, so that the daemon's other
// transactions go on meanwhile.
void sleep_ms(int ms) {
  Thread::BlockingSection wait;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The decimal number a whole name spells, or -1.
int number_of(const char* name) {
  if (!*name) return -1;
  char* end = nullptr;
  errno = 0;
  long v = strtol(name, &end, 10);
  if (*end || errno || v < 0 || v > 0x7fffffff) return -1;
  return static_cast<int>(v);
}

// Whether a cgroup2 mount point can freeze: it is a group with
// cgroup.freeze itself, or the hierarchy's root (which has none) with a
// child group that has one.
bool cgroup2_freezes(const char* dir) {
  if (exists(string::format("%s/cgroup.freeze", dir))) return true;
  DIR* d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (exists(string::format("%s/%s/cgroup.freeze", dir, e->d_name))) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}
// Whether the tasks file lists pid.
bool tasks_hold(const string& file, int pid) {
  FILE* f = fopen(file.c_str(), "re");
  if (!f) return false;
  char line[64];
  bool held = false;
  while (!held && fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = '\0';
    held = number_of(line) == pid;
  }
  fclose(f);
  return held;
}
}  // namespace

bool ProcessTracking::on() {
  return CvConfig::this_cluster && CvConfig::this_cluster->get_int(CV_VarProcessTracking) != 0;
}

int ProcessTracking::cfgErrno() {
  return tracking_errno;
}

void ProcessTracking::cfgErrno(int err) {
  dprintfx(D_FULLDEBUG, "setting cfgErrno() to %d\n", err);
  tracking_errno = err;
}

string ProcessTracking::mountTable() {
  const char* v = getenv("CV_STARTD_MOUNT_TABLE");
  if (v && *v) return string(v);
  string root = startd_proc_root();
  if (root.empty() || root.c_str()[root.length() - 1] != '/') root += "/";
  return root + "proc/mounts";
}

string ProcessTracking::daemonDir() const {
  if (cv_freezer_dir.empty() || the_startd_pid.empty()) return string();
  return cv_freezer_dir + "/" + the_startd_pid;
}

string ProcessTracking::starterGroup(int pid) const {
  string own = string::format("%s/%d", daemonDir().c_str(), pid);
  if (cv_freezer_dir.empty()) return own;
  AsRoot root;
  if (exists(own)) return own;
  // A step rebuilt after a restart of the daemon keeps its starter, and
  // with it the starter's group, under the daemon group of the incarnation
  // that started it. The group of a live starter is the one whose daemon
  // group holds the starter itself; a group only left there by an earlier
  // starter of the pid is taken only when no daemon group holds it.
  string left;
  DIR* d = opendir(cv_freezer_dir.c_str());
  if (!d) return own;
  string found;
  while (dirent* e = readdir(d)) {
    if (number_of(e->d_name) < 0) continue;
    string daemon = string::format("%s/%s", cv_freezer_dir.c_str(), e->d_name);
    string s = string::format("%s/%d", daemon.c_str(), pid);
    if (!exists(s)) continue;
    if (left.empty()) left = s;
    if (tasks_hold(group_.tasksFile(daemon), pid)) {
      found = s;
      break;
    }
  }
  closedir(d);
  if (!found.empty()) return found;
  return left.empty() ? own : left;
}

int ProcessTracking::process_tracking_start() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  the_startd_pid = string::format("%d", static_cast<int>(getpid()));
  int rc = process_tracking_freezer_mount();
  dprintfx(D_ALWAYS, "%s: the startd's pid = %s, process_tracking_freezer_mount() return %d.\n", fn,
           the_startd_pid.c_str(), rc);
  if (rc != 0) {
    dprintfx(D_ALWAYS,
             "Unable to mount freezer file system. process_tracking_freezer_mount failed with rc=%i.\n", rc);
    Startd::die(1);
  }
  return process_tracking_register_startd();
}

int ProcessTracking::process_tracking_freezer_mount() {
  const char* fn = __PRETTY_FUNCTION__;
  AsRoot root;
  string table = mountTable();
  FILE* f = setmntent(table.c_str(), "r");
  if (!f) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: The setmntent function failed for %s, errno=%d [%s]\n", fn, table.c_str(), err,
             why(err));
    cfgErrno(err);
    return -1;
  }
  // The last cgroup v1 freezer mount wins; without one, the last cgroup2
  // mount that can freeze.
  string v1, v2;
  mntent entry;
  char buf[4096];
  while (getmntent_r(f, &entry, buf, sizeof buf)) {
    if (hasmntopt(&entry, "freezer"))
      v1 = entry.mnt_dir;
    else if (!strcmp(entry.mnt_type, "cgroup2") && cgroup2_freezes(entry.mnt_dir))
      v2 = entry.mnt_dir;
  }
  endmntent(f);
  if (v1.empty() && v2.empty()) {
    dprintfx(D_ALWAYS,
             "%s: A control group for the freezer function is required for process tracking. The process "
             "tracking function can not be enabled\n",
             fn);
    return -1;
  }
  group_ = FreezerGroup(v1.empty() ? FreezerGroup::V2 : FreezerGroup::V1);
  freezer_dir = v1.empty() ? v2 : v1;
  string product = freezer_dir + "/Corva";
  dprintfx(D_ALWAYS, "%s: The directory for the freezer control group is %s\n", fn, freezer_dir.c_str());
  if (!exists(product) && mkdir(product.c_str(), 0644) != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: can not create directory %s, errno=%d [%s]\n", fn, product.c_str(), err,
             why(err));
    cfgErrno(err);
    return -1;
  }
  cv_freezer_dir = product;
  if (!exists(group_.tasksFile(product)) || !exists(group_.stateFile(product))) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: error, tasks file or freezer.state file is not found in %s, errno=%d [%s]\n", fn,
             product.c_str(), err, why(err));
  }
  return 0;
}

int ProcessTracking::process_tracking_register_startd() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  AsRoot root;
  string d = daemonDir();
  if (exists(d)) {
    int rc = rmdir(d.c_str());
    if (rc != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: can not remove directory %s, errno=%d [%s].\n", fn, d.c_str(), err, why(err));
      cfgErrno(err);
      return rc;
    }
  }
  int rc = mkdir(d.c_str(), 0644);
  if (rc != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: can not make directory %s, errno=%d [%s].\n", fn, d.c_str(), err, why(err));
    cfgErrno(err);
    return rc;
  }
  string tasks = group_.tasksFile(d), state = group_.stateFile(d);
  if (!exists(tasks) || !exists(state)) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: error, %s or %s does not exist, errno=%d [%s].\n", fn, tasks.c_str(),
             state.c_str(), err, why(err));
    cfgErrno(err);
    return 1;
  }
  return 0;
}

int ProcessTracking::process_tracking_register_job(int pid) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  AsRoot root;
  string d = daemonDir();
  string d_tasks = group_.tasksFile(d);
  dprintfx(D_ALWAYS, "%s: Registering job with starter pid = %d with process tracking.\n", fn, pid);
  dprintfx(D_ALWAYS, "%s: register starter's pid %d to file %s.\n", fn, pid, d_tasks.c_str());
  bool open_failed = false;
  if (group_.addTask(d, pid, open_failed) != 0) {
    int err = errno;
    if (open_failed)
      dprintfx(D_ALWAYS, "%s: Can not open file %s, errno=%d [%s]\n", fn, d_tasks.c_str(), err, why(err));
    else
      dprintfx(D_ALWAYS, "%s: Can not write pid %d into file %s, return %d, errno=%d [%s]\n", fn, pid,
               d_tasks.c_str(), -1, err, why(err));
    cfgErrno(err);
    return -1;
  }
  string s = string::format("%s/%d", d.c_str(), pid);
  int rc = mkdir(s.c_str(), 0644);
  if (rc != 0 && errno == EEXIST) {
    // A group of an earlier starter with this pid is left (its clean-up
    // failed, or has not run yet): what is in it is no job of this
    // starter's, so it is killed and the group made anew.
    dprintfx(D_ALWAYS, "%s: %s is left by an earlier starter with pid %d: its tasks are killed.\n", fn,
             s.c_str(), pid);
    terminate_tasks_of_group(s.c_str());
    rc = rmdir(s.c_str());
    if (rc == 0) rc = mkdir(s.c_str(), 0644);
  }
  if (rc != 0) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Can not make directory %s, return %d, errno=%d [%s]\n", fn, s.c_str(), rc, err,
             why(err));
    cfgErrno(err);
    return -1;
  }
  string tasks = group_.tasksFile(s), state = group_.stateFile(s);
  if (!exists(tasks) || !exists(state)) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: error, %s or %s does not exist, errno=%d [%s].\n", fn, tasks.c_str(),
             state.c_str(), err, why(err));
    cfgErrno(err);
    return 1;
  }
  return 0;
}

int ProcessTracking::send_process_tracking_cmd(const char* file, const char* cmd, int retry) {
  const char* fn = __PRETTY_FUNCTION__;
  AsRoot root;
  FreezerGroup g(FreezerGroup::kindOfStateFile(file));
  bool freeze = strncmp(cmd, "FROZEN", 6) == 0;
  int rc = -1;
  int last_err = 0;
  for (int attempt = 0; attempt <= retry; ++attempt) {
    if (attempt > 0) dprintfx(D_ALWAYS, "%s: sleep and try to send cmd %s again. (%d)\n", fn, cmd, attempt);
    bool open_failed = false;
    rc = g.writeState(file, cmd, open_failed);
    if (rc < 0) {
      last_err = errno;
      if (open_failed)
        dprintfx(D_ALWAYS, "%s: Failed to open %s for write, errno=%d [%s]\n", fn, file, last_err,
                 why(last_err));
      cfgErrno(last_err);
      rc = -1;
      continue;
    }
    if (freeze) {
      sleep_ms(200);
      string word;
      int read = g.readState(file, word);
      if (read == -1) {
        last_err = errno;
        dprintfx(D_ALWAYS, "%s: Failed to open %s for read, errno=%d [%s]\n", fn,
                 g.readBackFile(file).c_str(), last_err, why(last_err));
        cfgErrno(last_err);
        rc = -1;
        continue;
      }
      if (read != 0) {
        last_err = errno;
        dprintfx(D_ALWAYS, "%s: getline() error, return %d, errno=%d [%s]\n", fn, -1, last_err,
                 why(last_err));
        rc = -1;
        continue;
      }
      if (strncmp(word.c_str(), cmd, strlen(cmd)) != 0) {
        last_err = EAGAIN;
        dprintfx(D_ALWAYS, "%s: state in %s can not be set to %s\n", fn, file, cmd);
        rc = -1;
        continue;
      }
      dprintfx(D_FULLDEBUG, "%s: state in %s has been set to %s\n", fn, file, cmd);
    }
    if (rc > 0) break;
  }
  if (rc <= 0) {
    if (freeze) {
      // A freeze that never took leaves the group running.
      bool open_failed = false;
      if (g.writeState(file, "THAWED", open_failed) < 0) {
        int err = errno;
        if (open_failed)
          dprintfx(D_ALWAYS, "%s: Failed to open %s for write, errno=%d [%s]\n", fn, file, err, why(err));
        else
          dprintfx(D_ALWAYS, "%s: Failed to write THAWED to %s, errno=%d [%s]\n", fn, file, err, why(err));
        cfgErrno(err);
      }
    }
    dprintfx(D_ALWAYS, "%s: Process tracking command \"%s\" failed, rc = %d, errno=%d [%s]\n", fn, cmd, rc,
             last_err, why(last_err));
    cfgErrno(last_err);
  }
  dprintfx(D_FULLDEBUG, "%s: send command %s to file %s, return code %d\n", fn, cmd, file, rc);
  return rc;
}

int ProcessTracking::process_tracking_suspend_job(int pid, int) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  string state = group_.stateFile(starterGroup(pid));
  if (send_process_tracking_cmd(state.c_str(), "FROZEN", kRetries) < 1) {
    dprintfx(D_ALWAYS, "%s: Failed to suspend job with starter pid %d.\n", fn, pid);
    return -1;
  }
  dprintfx(D_ALWAYS, "%s: Suspended job with starter pid %d.\n", fn, pid);
  return 0;
}

int ProcessTracking::process_tracking_resume_job(int pid, int) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  string state = group_.stateFile(starterGroup(pid));
  if (send_process_tracking_cmd(state.c_str(), "THAWED", kRetries) < 1) {
    dprintfx(D_ALWAYS, "%s: Failed to resume job with starter pid %d.\n", fn, pid);
    return -1;
  }
  dprintfx(D_ALWAYS, "%s: Resumed job with starter pid %d.\n", fn, pid);
  return 0;
}

int ProcessTracking::terminate_tasks_of_group(const char* dir) {
  const char* fn = __PRETTY_FUNCTION__;
  AsRoot root;
  string tasks = group_.tasksFile(dir);
  string state = group_.stateFile(dir);
  dprintfx(D_ALWAYS, "%s: kill all tasks in %s\n", fn, tasks.c_str());
  int rc = send_process_tracking_cmd(state.c_str(), "FROZEN", kRetries);
  if (rc < 1) dprintfx(D_ALWAYS, "%s: can not write FROZEN to %s, rc = %d\n", fn, state.c_str(), rc);
  std::vector<int> pids;
  get_pids_from_file(tasks.c_str(), pids);
  for (int pid : pids) {
    // A pid of 0 or below would reach a whole process group or everyone.
    if (pid <= 0) continue;
    dprintfx(D_ALWAYS, "%s: send SIGKILL to task %d\n", fn, pid);
    kill(pid, SIGKILL);
  }
  rc = send_process_tracking_cmd(state.c_str(), "THAWED", kRetries);
  if (rc < 1) {
    dprintfx(D_ALWAYS, "%s: can not write THAWED to %s, rc = %d\n", fn, state.c_str(), rc);
    return -1;
  }
  // A killed task leaves the group only once it has run again after the
  // thaw; freezing the group again at once could catch it before that and
  // take it for a survivor. The check waits for that (at most five
  // seconds; a task that takes longer is reported by the check).
  for (int waited = 0; !pids.empty() && waited < kLeaveWaitMs; waited += 20) {
    sleep_ms(20);
    pids.clear();
    get_pids_from_file(tasks.c_str(), pids);
  }
  rc = send_process_tracking_cmd(state.c_str(), "FROZEN", kRetries);
  if (rc < 1) {
    dprintfx(D_ALWAYS, "%s: can not write FROZEN to %s when checking state, rc = %d\n", fn, state.c_str(),
             rc);
    return -1;
  }
  pids.clear();
  get_pids_from_file(tasks.c_str(), pids);
  rc = send_process_tracking_cmd(state.c_str(), "THAWED", kRetries);
  if (rc < 1) {
    dprintfx(D_ALWAYS, "%s: can not write THAWED to %s when checking state, rc = %d\n", fn, state.c_str(),
             rc);
    return -1;
  }
  for (int pid : pids) dprintfx(D_ALWAYS, "%s: error, task %d can not be terminated.\n", fn, pid);
  return pids.empty() ? 0 : -1;
}

void ProcessTracking::get_pids_from_file(const char* file, std::vector<int>& pids) {
  const char* fn = __PRETTY_FUNCTION__;
  AsRoot root;
  FILE* f = fopen(file, "re");
  if (!f) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Failed to open %s, errno=%d [%s]\n", fn, file, err, why(err));
    return;
  }
  char line[64];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = '\0';
    int pid = number_of(line);
    if (pid >= 0) pids.push_back(pid);
  }
  fclose(f);
}

void ProcessTracking::get_pids_from_dir(const char* dir_path, std::vector<int>& pids) {
  const char* fn = __PRETTY_FUNCTION__;
  AsRoot root;
  DIR* d = opendir(dir_path);
  if (!d) {
    int err = errno;
    dprintfx(D_ALWAYS, "%s: Can not open directory %s, errno=%d [%s]\n", fn, dir_path, err, why(err));
    return;
  }
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    string path = string::format("%s/%s", dir_path, e->d_name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: Could not stat file %s, errno=%d [%s]\n", fn, path.c_str(), err, why(err));
      continue;
    }
    if (S_ISDIR(st.st_mode)) pids.push_back(number_of(e->d_name));
  }
  closedir(d);
}

int ProcessTracking::handle_terminated_list(int mypid) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  CleanupHold one_at_a_time(cleanup_lock_);
  AsRoot root;
  string d = daemonDir();
  std::vector<int> ended{mypid};
  // The job groups before the starters still alive: a starter registering
  // meanwhile is in D's tasks before its group is made, so no group listed
  // here is taken for a gone starter's while its starter lives.
  std::vector<int> groups, alive;
  get_pids_from_dir(d.c_str(), groups);
  get_pids_from_file(group_.tasksFile(d).c_str(), alive);
  std::sort(alive.begin(), alive.end());
  for (int g : groups)
    if (g != mypid && !std::binary_search(alive.begin(), alive.end(), g)) ended.push_back(g);
  int rc = 0;
  for (int pid : ended) {
    string s = string::format("%s/%d", d.c_str(), pid);
    if (!exists(s)) {
      dprintfx(D_ALWAYS, "%s: starter directory %s has already been removed.\n", fn, s.c_str());
      continue;
    }
    if (terminate_tasks_of_group(s.c_str()) != 0) {
      dprintfx(D_ALWAYS, "%s: error, there are some processes left when starter %d exits.\n", fn, pid);
      continue;
    }
    dprintfx(D_FULLDEBUG, "%s: remove directory %s\n", fn, s.c_str());
    rc = rmdir(s.c_str());
    if (rc != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", fn, s.c_str(), rc, err,
               why(err));
      cfgErrno(err);
    }
  }
  clean_earlier_daemon_groups(rc);
  return rc;
}

void ProcessTracking::clean_earlier_daemon_groups(int& rc) {
  const char* fn = __PRETTY_FUNCTION__;
  // A step rebuilt after a restart keeps its starter, and the starter's
  // group, under the daemon group of the incarnation that started it: when
  // that starter is gone (killed with its daemon, or ended since), what its
  // job left there would otherwise live on until shutdown. A starter still
  // alive is in its daemon group's tasks (the kernel keeps it there), so its
  // group is left; as in D, the groups are listed before the tasks.
  std::vector<int> daemons;
  get_pids_from_dir(cv_freezer_dir.c_str(), daemons);
  for (int daemon : daemons) {
    if (daemon < 0 || string::format("%d", daemon) == the_startd_pid) continue;
    string e = string::format("%s/%d", cv_freezer_dir.c_str(), daemon);
    std::vector<int> groups, alive;
    get_pids_from_dir(e.c_str(), groups);
    get_pids_from_file(group_.tasksFile(e).c_str(), alive);
    std::sort(alive.begin(), alive.end());
    bool groups_left = false;
    for (int pid : groups) {
      if (pid < 0 || std::binary_search(alive.begin(), alive.end(), pid)) {
        groups_left = true;
        continue;
      }
      string s = string::format("%s/%d", e.c_str(), pid);
      if (terminate_tasks_of_group(s.c_str()) != 0) {
        dprintfx(D_ALWAYS, "%s: error, there are some processes left when starter %d exits.\n", fn, pid);
        groups_left = true;
        continue;
      }
      dprintfx(D_FULLDEBUG, "%s: remove directory %s\n", fn, s.c_str());
      rc = rmdir(s.c_str());
      if (rc != 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", fn, s.c_str(), rc,
                 err, why(err));
        cfgErrno(err);
        groups_left = true;
      }
    }
    // An earlier daemon group that holds nothing more goes once its daemon
    // has gone (a daemon that lives, or a process now holding its pid, may
    // still register starters there).
    if (groups_left || !alive.empty()) continue;
    if (kill(daemon, 0) == 0 || errno == EPERM) continue;
    dprintfx(D_FULLDEBUG, "%s: remove startd directory %s\n", fn, e.c_str());
    rc = rmdir(e.c_str());
    if (rc != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", fn, e.c_str(), rc, err,
               why(err));
      cfgErrno(err);
    }
  }
}

int ProcessTracking::process_tracking_freezer_umount() {
  const char* fn = __PRETTY_FUNCTION__;
  CleanupHold one_at_a_time(cleanup_lock_);
  AsRoot root;
  bool failed = false;
  int rc = 0;
  std::vector<int> daemons;
  get_pids_from_dir(cv_freezer_dir.c_str(), daemons);
  for (int daemon : daemons) {
    string dd = string::format("%s/%d", cv_freezer_dir.c_str(), daemon);
    std::vector<int> jobs;
    get_pids_from_dir(dd.c_str(), jobs);
    bool jobs_left = false;
    for (int job : jobs) {
      string s = string::format("%s/%d", dd.c_str(), job);
      if (terminate_tasks_of_group(s.c_str()) != 0) {
        dprintfx(D_ALWAYS, "%s: can not terminate all tasks in %s\n", fn, s.c_str());
        failed = jobs_left = true;
        rc = -1;
        continue;
      }
      dprintfx(D_ALWAYS, "%s: remove starter directory %s\n", fn, s.c_str());
      rc = rmdir(s.c_str());
      if (rc != 0) {
        int err = errno;
        dprintfx(D_ALWAYS, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", fn, s.c_str(), rc,
                 err, why(err));
        failed = jobs_left = true;
      }
    }
    if (terminate_tasks_of_group(dd.c_str()) != 0) {
      dprintfx(D_ALWAYS, "%s: can not terminate all tasks in %s\n", fn, dd.c_str());
      failed = true;
      rc = -1;
      continue;
    }
    if (jobs_left) continue;
    dprintfx(D_ALWAYS, "%s: remove startd directory %s\n", fn, dd.c_str());
    rc = rmdir(dd.c_str());
    if (rc != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: can not remove directory %s, rc = %d, errno=%d [%s].\n", fn, dd.c_str(), rc,
               err, why(err));
      failed = true;
    }
  }
  if (!failed) {
    rc = rmdir(cv_freezer_dir.c_str());
    if (rc != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s, can not remove directory %s, rc = %d, errno=%d [%s]\n", fn,
               cv_freezer_dir.c_str(), rc, err, why(err));
    }
  }
  return rc;
}

int ProcessTracking::process_tracking_get_starter_list() {
  const char* fn = __PRETTY_FUNCTION__;
  if (!on()) return 0;
  AsRoot root;
  string d = daemonDir();
  std::vector<int> groups;
  get_pids_from_dir(d.c_str(), groups);
  for (int pid : groups) {
    string state_file = group_.stateFile(string::format("%s/%d", d.c_str(), pid));
    string word;
    int read = group_.readState(state_file, word);
    if (read == -1) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: Failed to open %s, errno=%d [%s]\n", fn,
               group_.readBackFile(state_file).c_str(), err, why(err));
    } else if (read != 0) {
      int err = errno;
      dprintfx(D_ALWAYS, "%s: Failed to read state info from file %s, errno=%d [%s]\n", fn,
               group_.readBackFile(state_file).c_str(), err, why(err));
    }
    dprintfx(D_ALWAYS, "%s: process tracking reports starter with pid=%d, state=%s\n", fn, pid, word.c_str());
    StartdStep* s = table_ ? table_->getEntry(pid) : nullptr;
    if (!s)
      dprintfx(D_ALWAYS, "%s: step with starter pid %d not found in StarterTable\n", fn, pid);
    else
      s->unref(fn);
  }
  return 0;
}
