// ProcessTracking keeps every job's processes in a freezer control group
// when the cluster configuration's process tracking (PROCESS_TRACKING) is
// on, so that a job can be suspended and resumed as a whole, whatever a
// job leaves behind is killed when its starter ends, and everything is
// cleared away at shutdown. The daemon owns one (Startd::tracking).
//
// Layout, below the freezer mount F (the last freezer mount of the mount
// table; without a cgroup v1 freezer mount, a cgroup2 mount that can
// freeze): the product group P = F/Corva (cv_freezer_dir, handed to every
// starter as its -f argument), one daemon group D = P/<daemon pid> per
// daemon incarnation holding the starters, and one job group
// S = D/<starter pid> per tracked job, into which the starter writes the
// job's processes. The files and state words of a group are FreezerGroup's.
//
// The mount table is /proc/mounts below startd_proc_root(), or the file
// the CV_STARTD_MOUNT_TABLE environment variable names (a test's private
// freezer subgroup stands in for the machine's).
//
// With tracking off every operation does nothing and answers success,
// except process_tracking_freezer_umount, which runs in any case (with P
// still empty its listing and its removal fail and are logged).
//
// Every file operation runs with the calling thread's file-system identity
// set to root. The operations that fail record errno for the calling
// thread (cfgErrno()). Its waits (the read-back of a freeze, the wait
// for killed tasks to leave) give the thread control up. freezer_dir,
// cv_freezer_dir and the_startd_pid are set by process_tracking_start at
// configuration, before any starter runs, and only read afterwards.
// Thread safety: the clean-ups (handle_terminated_list, the umount pass)
// run one at a time under the clean-up lock, since each empties groups
// other than its own starter's: a recovery starter that ends while the
// reaper of the starter it replaced still empties that starter's group
// would otherwise freeze and thaw the same group at the same time, so
// that neither freeze holds while tasks are listed and killed. A thread
// waiting for the lock gives the thread control up. The other operations
// work on one starter's group or on the daemon group and take no lock.
#pragma once

#include <mutex>
#include <vector>

#include "util/FreezerGroup.h"
#include "util/String.h"

class StarterTable;

class ProcessTracking {
 public:
  // table (may be null) is where process_tracking_get_starter_list looks
  // the starters up.
  explicit ProcessTracking(StarterTable* table = nullptr) : table_(table) {}

  // Whether the cluster configuration has process tracking on.
  static bool on();
  // The error number the last failing operation of this thread recorded
  // (-1 while none has); cfgErrno(err) records it, logging "setting
  // cfgErrno() to %d" (D_FULLDEBUG). Every thread has its own, also one
  // the framework did not start.
  static int cfgErrno();
  static void cfgErrno(int err);
  // The mount table read by process_tracking_freezer_mount.
  static string mountTable();

  // At configuration: finds F, prepares P and (re)creates D; a daemon
  // without a freezer group ends with exit code 1.
  int process_tracking_start();
  // Finds F and prepares P: 0, or -1 (no mount table, no freezer mount, P
  // cannot be made).
  int process_tracking_freezer_mount();
  // (Re)creates D: 0, 1 when D lacks its files, or the failing call's
  // result (D still holds job groups, or cannot be made).
  int process_tracking_register_startd();
  // Puts the starter pid into D and makes its S: 0; -1 on a failure; 1
  // when S lacks its files. An S left by an earlier starter of that pid
  // has its tasks killed and is made anew.
  int process_tracking_register_job(int pid);
  // Freezes or thaws the S of the starter pid (starterGroup): 0 or -1.
  // ignore_state is not used.
  int process_tracking_suspend_job(int pid, int ignore_state);
  int process_tracking_resume_job(int pid, int ignore_state);
  int process_tracking_set_state(int pid, int state) { return 0; }
  // Logs the job groups of D with their states and whether the starter
  // table knows their starters: 0.
  int process_tracking_get_starter_list();
  // Writes the state word cmd ("FROZEN" or "THAWED") into the state file
  // file, at most retry + 1 attempts; a freeze is read back after 200 ms,
  // and one that never took is undone with "THAWED". Positive on success,
  // else the last attempt's result.
  int send_process_tracking_cmd(const char* file, const char* cmd, int retry);
  // Kills every task of the group at dir (frozen while it is killed, then
  // thawed so that the tasks can end) and checks that none is left: 0, or
  // -1 when a state could not be set or a task survived.
  int terminate_tasks_of_group(const char* dir);
  // The numbered subdirectories of a group (-1 for a name that is no
  // number), and the pids of a tasks file.
  void get_pids_from_dir(const char* dir_path, std::vector<int>& pids);
  void get_pids_from_file(const char* file, std::vector<int>& pids);
  // The starter mypid has ended: its group and those of other starters no
  // longer in D are emptied and removed; so are the groups of starters no
  // longer in the daemon group of an earlier incarnation (a rebuilt step's
  // gone starter), and an earlier daemon group left empty whose daemon has
  // gone. The group of a starter still alive is never touched. The result
  // of the last removal tried (0 when none was).
  int handle_terminated_list(int mypid);
  // At shutdown and destruction: empties and removes every daemon group
  // under P (earlier incarnations' as well), then P when all went. The
  // last result.
  int process_tracking_freezer_umount();

  const string& freezerDir() const { return freezer_dir; }
  const string& cvFreezerDir() const { return cv_freezer_dir; }
  const string& startdPid() const { return the_startd_pid; }
  const FreezerGroup& group() const { return group_; }
  // D, or empty before tracking has started.
  string daemonDir() const;
  // The S of the starter pid: D/<pid> when it exists; else, for a starter
  // of an earlier incarnation of the daemon (a step rebuilt after a
  // restart), the <pid> group under the daemon group of P that holds the
  // starter (or, when none holds it, the first such group found); else
  // D/<pid>.
  string starterGroup(int pid) const;

 private:
  string freezer_dir;
  string cv_freezer_dir;
  string the_startd_pid;
  FreezerGroup group_;
  // The part of handle_terminated_list for the daemon groups of earlier
  // incarnations; rc is the last removal's result. Under the clean-up lock.
  void clean_earlier_daemon_groups(int& rc);

  StarterTable* table_;
  // Held by a clean-up for its whole pass; innermost of the daemon's locks.
  std::mutex cleanup_lock_;
};
