// Startd is the execution daemon Corva_startd: one object per process,
// reached everywhere through Startd::theStartd (set by the constructor, never
// cleared). The framework's NetProcess::main drives it through its hooks:
// initialize (options, command table), config (factories, parameters,
// environment switches, execute-directory recovery, process tracking),
// set_sigs and startThreads (listeners).
//
// Lock order, outermost first: the process's Configuration lock; the
// daemon's shutdown lock (shared for job starts, recoveries and the
// reaper, exclusive for shutdown); the starter table's machine state lock
// (held across a node-wide suspend, resume, flush, drain or vacate); the
// starter table's HIC lock; the
// process table lock (taken after the starter table lock has been let go);
// a step's status lock; the step's children status lock (never taken while the
// step lock is held); a step's lock; the step's cumulative usage lock;
// the pre-started starters' lists lock (a start takes a starter under the
// step's lock); then, not nested among themselves, the shutdown count lock and the Hic
// table lock; the starter table lock last. The starter table lock and the
// Hic table lock are leaves. Process tracking's clean-up lock is a leaf
// too, waited for without the thread control (its holder takes the control
// again in its own waits).
//
// A new family of work (job control, checkpoint and migration,
// reservations, energy, multicluster) is a component class the daemon owns
// and hands to its transactions, as the starter table (StarterTable) is,
// not more members of Startd.
//
// Failures at start-up (bad option, missing starter program or release
// directory, prolog or epilog that cannot be run, execute directory that
// cannot be opened) are logged and end the process with exit code 1; -v
// prints the version line and ends it with 0.
#pragma once

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fwork/CvNetProcess.h"
#include "job/Rusage.h"
#include "job/StepIdPath.h"
#include "ProcessTracking.h"
#include "RegionManagerBinding.h"
#include "IntervalTimers.h"
#include "StartdLinuxCpuAffinity.h"
#include "StarterLogPrinter.h"
#include "StarterTable.h"
#include "thread/Semaphore.h"
#include "util/Ref.h"
#include "util/String.h"

class Startd : public CvNetProcess {
 public:
  enum startd_environment_bits {
    BARRIER_NETTABLE = 1,
    BARRIER_READY_STATUS = 2,
    RESOLVE_ADDRESSES = 4,
    CONNECTION_PER_NETTABLE_TX = 8,
    CONNECTION_PER_NETTABLE = 16,
    PROCESS_NTBL_THREAD = 32,
    EXTRA_NTBL_BUFFER = 64,
    BARRIER_COMPLETE_STATUS = 128
  };

  explicit Startd(int flag);
  ~Startd() override;

  static Startd* theStartd;

  // Process hooks.
  void initialize(int argc, char** argv) override;
  void config() override;
  void startThreads() override;
  void usage() override;
  bool init_params() override;
  const char* netprocessService() override { return "StartdService"; }
  // STARTD_STREAM_PORT; 9611 without a cluster configuration.
  int netprocessStreamPort() override;
  // STARTD_DGRAM_PORT; 9615 without a cluster configuration. The daemon
  // serves no datagrams yet, so startThreads opens no datagram listener.
  int netprocessDgramPort() override;
  const char* netprocessUnixPath() override;
  const char* netprocessUnixDgramPath() override;
  const char* myName() override { return "Corva_startd"; }
  const char* myDebugName() override { return "startd_debug"; }
  void setMyEffectiveUid(unsigned int) override {
    uid_ = 0;
    euid_ = 0;
  }
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  int get_max_log_size() override;
  int get_max_logbuffer_size() override;
  int get_trunc_on_open() override;
  void handleSigterm() override;

  // Reads the environment switches into startd_environment_flags and
  // ntbl_scale_factor (and the framework's version-handshake flag).
  void readEnvironmentSwitches();

  // Execute directory recovery at start-up; ends the daemon on failure.
  void cleanup_execute_dir();
  // A pass over the terminated directory; file_age in minutes.
  void check_terminated_dir(int file_age);
  // Removes T/job_status.<id> and T/job_usage.<id> as the daemon.
  void delete_status_files(const string& step_id);
  // Remove one file or one tree as uid (-1: as its owner).
  void cleanup_file(const char* name, unsigned uid);
  void cleanup_dir(const char* name, unsigned uid);
  // The execute directory and the starter program as the last reading of
  // the configuration gave them: copies, since a reconfiguration may change
  // them while other threads read them (config_paths_lock_, a leaf held only to
  // copy).
  string executeDirectory() const;
  string starterProgram() const;
  // Renames from to to as the owner of the terminated directory (the
  // identity cleanup_execute_dir resolved, root until then), on the calling
  // thread only: 0, or the errno of the rename (EPERM when the identity
  // cannot be taken).
  int rename_as_product_account(const string& from, const string& to);

  // Drains the daemon's starter table (the -d option and the drain thread).
  static void drainStartd();
  // Always null: no process-id lookup on this platform.
  class StartdStep* getStepFromPID(int) { return nullptr; }

  // The shutdown lock: shared while a start is handled, exclusive while
  // shutting down.
  void shutdownShareLock(const char* caller) ACQUIRE_SHARED(shutdown_lock);
  void shutdownLock(const char* caller) ACQUIRE(shutdown_lock);
  void shutdownUnLock(const char* caller) RELEASE_GENERIC(shutdown_lock);

  // An execute-directory write failed: every time the node is drained on
  // the thread "Startd::drainStartd"; the first time in the daemon's life
  // that thread then mails the administrators the tail of the daemon's
  // log (mailIOError). Any thread; returns without waiting for either.
  void handleIOerror();
  // Appends the private logs of the starter with that pid
  // ("<STARTER_LOG>.<pid>.old", then "<STARTER_LOG>.<pid>", waited for up to
  // a second) to the configured starter log and removes them
  // (StarterLogPrinter::merge). Nothing without a starter log.
  void clean_starter_log(int pid);
  // Runs a local transaction (the daemon's work for itself) on a thread of
  // its own and drops it when done; takes over the caller's t.
  void queueLocal(OutboundTransAction* t);
  // Queues t to the scheduling daemon on host (its SCHEDD_STREAM_PORT, or
  // port when that is 0 or more: a purge command's own); the queue then
  // owns t. 0 when it could not be queued (t left alone).
  int queueSchedd(const string& host, OutboundTransAction* t, int port = -1);
  // Scales the user and system times of ru by the machine factor (below).
  static void cpuscaleRusage(rusage64* ru);
  // The node's number of networks: no network is configured per node and
  // the machine record carries no aggregate adapters, so 0.
  int getNumberOfNetworks() const { return 0; }
  // Starts the thread that ends the step named step_id on this node (the
  // scheduling daemon does not know it); a thread that cannot start ends
  // the daemon with exit code 1.
  static void startRemoveJob(const string& step_id);
  // --- Machine evaluation and reports upstream (StartdReports.cpp) ---
  // One pass of the context timer: evaluate_situation, then, when Polls is
  // 0, the machine record upstream; while the energy state is undecided,
  // the first ten passes of the daemon's life ask for the node's energy
  // coefficients. REQUIRES: the timer's thread (passes never overlap).
  void updateContext();
  // The machine's load, then the starter table's evaluation of its steps.
  void evaluate_situation();
  // Builds the machine record and queues it to the region manager when
  // one is bound, else to the resource manager. A record that could not be
  // buffered is not queued (its changes stay marked).
  void update_collector();
  // The next pass sends the machine record; wakes the timer unless the
  // daemon is shutting down.
  static void forceUpdate();
  // Wakes the context timer at once, so that the machine is evaluated and
  // reported without waiting for the next poll; Polls is left alone.
  // Nothing while the daemon shuts down.
  static void updatecontext();
  // A user's X event: stamped on the machine, then the context timer woken
  // (unless the daemon shuts down or event-driven updates are off).
  void xEvent();
  // Counts a step event of that Status::state_code (pending, suspended,
  // completed, rejected, removed, vacated; any other counts nothing).
  void incrJobCount(int state);
  // The counters, in the order above (under count_lock).
  std::vector<int> jobCounts();
  // Binds to the first region manager of the local machine's region
  // (every configuration read).
  void init_regional_manager();
  // The master names another region manager: the old one is asked to stop
  // watching the node, the new one takes what is queued from now on.
  // REQUIRES: the Configuration lock held exclusively.
  void regmgrChange(string new_regional_manager) override;
  // The region manager regmgr has not been reached for timeout seconds:
  // above the cluster's threshold (CENTRAL_MANAGER_HEARTBEAT_INTERVAL times
  // CENTRAL_MANAGER_TIMEOUT, as the master reckons it), the master of this
  // machine is told (RegMgrTimeoutCmd 197). Answers timeout.
  int regmgrRecovery(string regmgr, int timeout);
  // Queues t to the bound region manager; 0 (t left alone) when none.
  int queueRegionalManager(OutboundTransAction* t) override;
  RegionManagerBinding& regionalManager() { return regional_manager_; }
  // ---------------------------------------------------------------------
  // Reports an ended step again from its status file at path (in the
  // terminated directory): the step is rebuilt (Flags 0x8000) and its
  // final status passed on; hierarchical 1 keeps it in the Hic table for
  // the node tree's later commands; new_schedd_host, when given, becomes
  // its job's scheduling daemon. A step that cannot be rebuilt, or is not
  // ended, is ended as a failed recovery and its files are removed.
  // Answers 1 when the step was rebuilt, else 0.
  int reconstruct_terminated_step(const char* path, int hierarchical, const char* new_schedd_host);
  // <terminated directory>/job_status.<step id>, or empty for a step id
  // that may not name a file (startd_step_id_is_safe) or without a
  // terminated directory.
  string terminatedStatusFile(const string& step_id) const;
  // The local machine record (null before configuration).
  class StartdMachine* localMachine() { return local_machine_; }
  // The node's CPU affinity table (null before configuration): made at
  // configuration, deleted with the daemon; it builds itself on its first
  // reservation.
  StartdLinuxCpuAffinity* cpuAffinity() { return cpu_affinity_.get(); }
  // Starts the context timer every POLLING_FREQUENCY seconds (300 when
  // not above 0, IntervalTimers::polling_ms).
  void startContextTimer();

  // --- Timer set-up (IntervalTimers::init_wakeup_timers) ---
  // The context timer's interval (milliseconds) and the passes per machine
  // record, and the terminated-job timer's hour; a timer not started yet
  // is left alone. The caller holds the shutdown lock and has found the
  // daemon not shutting down.
  void setDaemonTimerIntervals(int context_ms, int polls_per_update);

  // Ends the process at once with rc (start-up failures).
  [[noreturn]] static void die(int rc);

  // --- Orderly shutdown and the daemon's timers ---
  // SIGTERM: logged, then sigShutdown.
  // sigShutdown starts the thread "Startd::startShutdown", which runs
  // shutdown(); a thread that cannot be started ends the daemon with 1.
  void sigShutdown();
  static void startShutdown(void* startd);
  // The orderly shutdown: steps refused from now on, every starter sent
  // SIGTERM, the active starters waited for (at most a minute), the timers
  // stopped, the listeners ended, the resource manager told; the process
  // then ends with exit code 0. Returns at once when a shutdown is under
  // way. REQUIRES: no daemon lock held; not on a transaction thread.
  void shutdown();
  // Stops the context, accounting, limit, terminated-job and combined
  // accounting-and-limit timers and waits until none of their actions runs.
  void cancelAllTimers();
  // Starts the hourly terminated-job timer (once).
  void startTerminatedJobTimer();

  // --- Signals, reconfiguration and the orphan check ---
  // SIGINT and SIGQUIT are logged and end the process with exit code 1 at
  // once, during a shutdown too.
  void handleSigquit() override;
  void handleSigint() override;
  // SIGHUP: the configuration is re-read (reconfig) with the Configuration
  // lock held exclusive, so that no transaction runs meanwhile; then, unless
  // the daemon is shutting down, the next pass sends the whole machine
  // record at once.
  void handleSighup() override;
  // do_reconfig; a configuration that can no longer be read ends the
  // daemon with exit code 1 (as the missing starter program or release
  // directory do inside it).
  void reconfig();
  // The re-read: parameters (the run policy of the new reading made
  // current and merged with the one before it, StartdMachine::
  // setCurrentRunpolicy), timers, every reported field of the machine
  // marked changed, and the pre-started starters told (POST_RECONFIG).
  // Nothing once the daemon is shutting down.
  // REQUIRES: the Configuration lock held exclusive.
  void do_reconfig();
  // A prolog or epilog (kind "job_prolog" or "job_epilog") that a
  // reconfiguration found not executable: the node is drained on a thread
  // of its own, which then mails the administrators (PrologErrorMail; not
  // on the caller's thread, which holds the configuration lock). A drain
  // thread that cannot be started ends the daemon with exit code 1.
  void reconfigAccessError(const char* kind, const string& path);
  void PrologErrorMail(const char* kind, const char* path);
  // The context timer's check, before each pass: once the parent the daemon
  // had when it started (its master) is gone, every step is vacated and the
  // shutdown is started. Parent pid 1 is not taken as the sign: the master
  // may itself be pid 1, and an orphan may be adopted by a subreaper.
  void check_orphan() override;
  // The parent process id when the daemon object was made.
  pid_t startParentPid() const { return start_parent_pid_; }

  // --- Central manager time-out, event-driven updates, starter log ---
  // The central manager cm has not been reached for timeout seconds: the
  // framework's report to the master of this machine (CMtimeoutCmd 66,
  // CvNetProcess::cmTimeoutToMaster) past managerTimeoutThreshold(), the
  // region manager's threshold too. Answers timeout.
  int cmRecovery(string cm, int timeout) override;
  // CENTRAL_MANAGER_HEARTBEAT_INTERVAL (300 when not above 0) times
  // CENTRAL_MANAGER_TIMEOUT (6 when not above 0), in seconds, as the master
  // reckons a manager's time-out.
  static int managerTimeoutThreshold();
  // EVENT_DRIVEN_MACHINE_UPDATES (on unless 0): whether an X event wakes
  // the context timer and a START that turns between records sends one.
  static bool eventDrivenUpdates();
  // The daemon's own log (the framework's), then the starter log printer
  // (starterPrinter), at every configuration read.
  void init_log() override;
  StarterLogPrinter starterPrinter;
  // ---------------------------------------------------------------------

  unsigned int startd_environment_flags = 0;
  int ntbl_scale_factor = 0;
  StarterTable Starters;
  // Accounting and limit timers -------------------------------------------
  // Declared after Starters, so destroyed first: no pass runs on a table
  // that is gone. Started by startThreads.
  IntervalTimers timers{*this};
  // ------------------------------------------------------------------------
  string Starter;
  string startd_unix_dgram_path;
  string startd_unix_stream_path;
  string terminated_dir;
  // Terminated directory mover ------------------------------------------
  // The configured product account (CorvaUserid), resolved once when the
  // terminated directory is made and given to it; root when the account is
  // unknown here. Written before the daemon's threads start.
  uid_t terminated_uid = 0;
  gid_t terminated_gid = 0;
  // ----------------------------------------------------------------------
  Semaphore shutdown_lock;
  std::atomic<int> shutting_down{0};
  // Start-up, configuration and administrator mail ---------------------
  // Starts the thread "Startd::drainStartd" running drainStartd(), then
  // mailIOError() when mail_io_error; one that cannot be started ends the
  // daemon with exit code 1.
  static void startDrainThread(bool mail_io_error = false);
  // StartdAdminMail::ioErrorMail with the daemon's log, the cluster's
  // OBITUARY_LOG_LENGTH, the local machine and the program name.
  void mailIOError();
  // Speed scaling by the machine factor (the local machine's speed, read by
  // init_params; 1 when none is configured or it is not above 0).
  // limitsUnFactor: a limit below 0 or 2147483647 ("unlimited") stays as it
  // is; any other is multiplied by the factor, truncated, and capped at
  // 2147483647. cpuscaleTimeval and cpuscaleRusage scale a time (the user
  // and system times of ru) as a whole number of microseconds, so that the
  // microseconds stay below a second whatever the factor; a negative time
  // or one of 2147483647 seconds stays as it is, seconds are capped at
  // 2147483647. Null does nothing. The forms without a factor use the
  // daemon's.
  static int limitsUnFactor(int limit, double factor);
  static int limitsUnFactor(int limit);
  static void cpuscaleTimeval(timeval* tv, double factor);
  static void cpuscaleTimeval(timeval* tv);
  static void cpuscaleRusage(rusage64* ru, double factor);
  // The children's environment: PATH gains ":/etc:/usr/etc" at its end, or
  // is "/bin:/usr/bin:/usr/ucb:/etc:/usr/etc" when unset; the result is
  // logged. REQUIRES: no other thread reads the environment (start-up).
  static void init_environ();
  // Removes the finished CPU sets (entries whose names hold "FINISH") below
  // <root>/dev/cpuset/ (root: startd_proc_root() when empty); failures are
  // logged and the walk goes on. Nothing without the directory.
  static void deleteCpuSet(const string& root = string());
  // With RESOLVE_ADDRESSES, startThreads starts the thread
  // "Startd::hostnameResolutionThread": it resolves the address of every
  // machine of the registry, one after the other, with no lock held while
  // it resolves. A thread that cannot start is logged; nothing else.
  void startHostnameResolution();
  static void hostnameResolutionThread();
  // At start-up (config): the energy functions' kernel modules checked and
  // loaded (EnergyModules); with all of them the local machine is marked
  // energy aware, else the energy functions are off (StartdEnergy 0).
  void checkEnergyModules();
  // 1 once the execute-directory write error has been mailed.
  std::atomic<int> ioErrorReported{0};
  // The machine factor of the speed scaling; set by init_params.
  std::atomic<double> machine_factor{1.0};
  // ACTION_ON_SWITCH_TABLE_ERROR of the last reading (init_params).
  string actionOnSwitchTableError;
  // ----------------------------------------------------------------------
  string program_path;
  string program_name;
  // Machine records go out every PollsPerUpdate passes (at least 1); set
  // at configuration and by the timer set-up, read by the context timer.
  std::atomic<int> PollsPerUpdate{1};
  // The wait of a node's status roll-up for its children, in seconds
  // (HIERARCHICAL_STATUS_WAIT; set with the timers at start and at every
  // reread).
  std::atomic<int> hierarchical_status_wait{60};
  std::atomic<int> Polls{0};
  // Machine evaluation and reports upstream ---------------------------
  Semaphore count_lock{1, 0, Semaphore::SEM_DEFAULT};
  int totalJobsReceived GUARDED_BY(count_lock) = 0;
  int totalJobsSuspended GUARDED_BY(count_lock) = 0;
  int totalJobsCompleted GUARDED_BY(count_lock) = 0;
  int totalJobsRejected GUARDED_BY(count_lock) = 0;
  int totalJobsRemoved GUARDED_BY(count_lock) = 0;
  int totalJobsVacated GUARDED_BY(count_lock) = 0;
  // ---------------------------------------------------------------------

  // Process tracking with the freezer group: started at configuration,
  // after the execute-directory recovery; its product group is every
  // starter's -f argument; an ended starter's group is cleaned by the
  // starter's record, the whole tree at shutdown
  // (tracking.process_tracking_freezer_umount()) and at destruction.
  ProcessTracking tracking{&Starters};

 private:
  class StartdMachine* local_machine_ = nullptr;
  std::unique_ptr<StartdLinuxCpuAffinity> cpu_affinity_;
  // Published once made and set going: transactions that may already run
  // (the listeners are open before it is made) read it.
  std::atomic<class IntervalTimer*> context_timer_{nullptr};
  // Machine evaluation and reports upstream ---------------------------
  RegionManagerBinding regional_manager_;
  // Passes made while the energy state was undecided (context timer only).
  int energy_passes_ = 0;
  // ---------------------------------------------------------------------
  // --- Orderly shutdown and the daemon's timers (above) ---
  class IntervalTimer* terminated_job_timer_ = nullptr;
  // --- Signals, reconfiguration and the orphan check (above) ---
  const pid_t start_parent_pid_ = getppid();
  std::atomic<bool> orphaned_{false};
  void check_program(const string& path, const char* what);
  string execute_dir;
  mutable std::mutex config_paths_lock_;
  std::mutex path_lock_;
  std::mutex queues_lock_;
  std::vector<std::pair<string, Ref<MachineQueue>>> schedd_queues_;
};

// Removes the directory tree at name as the calling identity: 0, or -1
// when an entry could not be removed (the rest is removed; the top stays).
int removeDir(char* name);

// Whether a step id that arrived from the network may name files and
// directories here (no "/", no "..", not empty): the framework's check,
// which the starter takes too.
inline bool startd_step_id_is_safe(const string& step_id) { return step_id_is_safe(step_id); }
