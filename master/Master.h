// Master is the master daemon Corva_master: one object per process, reached
// through Master::theMaster (set by the constructor). It runs as root on
// every machine, checks the machine at start-up, starts the daemons the
// configuration gives this machine (one DaemonProcess record and one
// supervising thread each), restarts them within the hourly budget, and
// stops, recycles and reconfigures them on signals.
//
// The framework's NetProcess::main drives it through its hooks: initialize
// (options, command table), config (environment, parameters and their
// checks, the start-up checks, then the log), set_sigs, startThreads
// (listeners, then the daemon set).
//
// Its components: the three manager roles (ManagerRole, with Master as
// their RoleHost), the notices of a manager switch (ManagerNotices), the
// active scheduling daemon list (ActiveScheddList), the master's own queues
// (MasterQueues), the configuration service (ConfigService) and the
// file-system monitor (fs_timer). The names other parts of the master call
// stay on Master as one-line forwarders to them.
//
// Lock order where several are held: the framework's Configuration lock,
// then shutting_down_lock, then daemon_list_lock, then a daemon record's own
// lock. Nobody waits for a daemon's end while holding daemon_list_lock.
// "Active schedd list lock", the oldest resource-manager version's lock and
// a region's lock are taken alone. The role fields are guarded by the
// Configuration lock (changes exclusive, reads shared).
//
// Every shutdown path meets in shutting_down (guarded by
// shutting_down_lock): a second request during a shutdown starts nothing.
// The process ends through shutdown(), which never returns.
#pragma once

#include <atomic>
#include <vector>

#include "ActiveScheddList.h"
#include "ConfigService.h"
#include "fwork/CvNetProcess.h"
#include "fwork/RASModuleTimer.h"
#include "ManagerNotices.h"
#include "ManagerRole.h"
#include "MasterQueues.h"
#include "RestartTimer.h"
#include "RoleHost.h"
#include "RoleKind.h"
#include "thread/Semaphore.h"
#include "util/SimpleVector.h"
#include "util/String.h"
#include "util/UiList.h"

class CtlParms;
class CvCluster;
class CvMachine;
class DaemonProcess;
class FileSystemIntervalTimer;
class Process;

// 1 after -q: no version banner at start-up.
extern int quietmode;

class Master : public CvNetProcess, public RoleHost {
 public:
  enum daemon_index { CM = 0, SCHEDD = 1, STARTD = 2, KBDD = 3, REGMGR = 4, RESD = 5, MAX_DAEMON_COUNT = 6 };
  enum Shutdown_t { SHUTDOWN_NOT_ACTIVE = 0, SHUTDOWN_ACTIVE = 1 };

  explicit Master(int flag);
  ~Master() override;

  static Master* theMaster;
  // 1 at program start: the entry puts the master in the background.
  static int background;

  // Hooks.
  // Refuses to run unless the real or the effective user is root.
  int main(int argc, char** argv) override;
  void initialize(int argc, char** argv) override;
  void config() override;
  void startThreads() override;
  // Ends the master with rc through the shutdown (the daemons are not
  // stopped on this path); does not return.
  void exit(int rc) override;
  // Prints the usage line and exits with code 1.
  void usage() override;
  const char* netprocessService() override { return "MasterService"; }
  int netprocessStreamPort() override;
  int netprocessDgramPort() override;
  const char* myName() override { return "Corva_master"; }
  void handleOpenReturn(int rc) override;
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  int transactionOrigin() override { return 9; }
  // The communication directory, checked on first use: a COMM directory
  // that is missing or not open to all users is mailed to the
  // administrators and ends the master with code 1.
  const string& commDirectory() override;
  // The master's parameters (start-up and every reconfiguration); refusals
  // ask for the orderly shutdown. Answers false when the configuration
  // cannot be read at all. The configuration segment is brought up to date
  // before (refreshConfigSegment), not here: this runs under the
  // Configuration lock held exclusive.
  bool init_params() override;
  // With a configuration segment named in the master configuration file,
  // runs the configurator (bounded, its failure logged) so that the read
  // that follows finds the segment up to date. Touches no table of the
  // master: the caller holds no Configuration lock, so that the master's
  // commands are answered while the configurator runs. Runs are one at a
  // time: a caller that comes while one is under way waits for it (without
  // the thread control) and for the run after it, which serves every
  // caller then waiting (CoalescedRun).
  static void refreshConfigSegment();
  // The log file is opened only once the start-up checks are done.
  void init_log() override;

  void handleSighup() override;
  void handleSigint() override;
  void handleSigquit() override;
  void handleSigterm() override;
  void handleSigusr2() override;

  // Start-up checks.
  void write_to_stderr();
  void give_startup_errors(const char* service, int port);
  void modifyTCPreuse();
  void restoreTCPreuse();
  int run_corvarc();

  // Shutdown, recycle and reconfiguration.
  // Shuts the master and its daemons down on a thread of its own; the
  // process then ends with status rc.
  void sigShutdown(int rc = 0);
  void shutdownCmd();
  void restart_master();
  // REQUIRES: the caller holds the Configuration lock shared; it is held
  // shared again on return.
  void reconfigCmd();
  [[noreturn]] void shutdown();
  bool shuttingDown();
  void stopTimers();
  static void startShutdown(void* master);
  static void sigintShutdownRestart(void* master);

  // Managed daemons.
  void decrementRestartCounts();
  void obituary(int status, const string& name, const string& executable, const string& log);
  void mail_to_admin(const string& subject, const string& message, int lines);
  void mail_exceeded_restarts_per_hour(const string& name);

  // The daemon set.
  void runnableDaemons(std::vector<int>& wanted);
  int validateRunnableDaemons(std::vector<int>& wanted);
  int startStopReconfig(std::vector<int>& wanted, UiList<DaemonProcess>& stopped);
  void moveDaemons();
  void terminateDaemons();
  void sendSigToDaemons(int sig);
  void terminateUserProcesses();
  void startCentralManager() { startManager(CM); }
  void startResourceManager() { startManager(RESD); }
  void startRegionalManager() { startManager(REGMGR); }
  void stopCentralManager() { stopManager(CM); }
  void stopResourceManager() { stopManager(RESD); }
  void stopRegionalManager() { stopManager(REGMGR); }

  // Orders to the daemons of this machine. Destination 1 is the scheduling
  // daemon, 4 the execution daemon, 5 both; a daemon not run here gets
  // nothing, and with -n nothing is sent. Takes daemon_list_lock shared.
  void sendDrainCommand(int destination);
  void sendResumeCommand(int destination);
  // The control command's other orders (each walks the daemon table under
  // daemon_list_lock shared and only queues). The CtlParms ones take a
  // reference of their own for each order they queue.
  void sendFlushCommand();
  void sendSuspendCommand();
  void sendDumplogsCommand();
  void sendDumplocksCommand();
  void sendAcctEventCommand(CtlParms* parms);
  void sendDrainClassCommand(int destination, CtlParms* parms);
  void sendResumeClassCommand(int destination, CtlParms* parms);
  // A protocol reset (36) passed on to every managed daemon of this
  // machine. Takes daemon_list_lock shared.
  void reset_protocol(string& name, int correct_protocol_version);

  // Manager roles. The role fields are read and changed under the
  // Configuration lock: exclusive for changes, shared for reads.
  ManagerRole& role(RoleKind k);
  int CM_state() const { return cm_role.state(); }
  int RESD_state() const { return resd_role.state(); }
  int RegMgr_state() const { return regmgr_role.state(); }
  // Step back from an active alternate's role (the reconfiguration's).
  void exit_CM_state(int i) { cm_role.exitState(i); }
  void exit_RESD_state(int i) { resd_role.exitState(i); }
  void exit_RegMgr_state(int i) { regmgr_role.exitState(i); }
  // News that the named machine holds the role. REQUIRES exclusive.
  void cm_notify(string& name) { cm_role.notify(name); }
  void resd_notify(string& name) { resd_role.notify(name); }
  void regmgr_notify(string& name) { regmgr_role.notify(name); }
  string Last_known_CM() const { return cm_role.lastKnown(); }
  string Last_known_RESD() const { return resd_role.lastKnown(); }
  string Last_known_RegMgr() const { return regmgr_role.lastKnown(); }
  // The roles' part of a configuration pass: the lists, the heartbeat and
  // time-out values, the role timers, MachineType and the RAS log.
  // REQUIRES the Configuration lock exclusive (or no transaction yet).
  void configureRoles(CvCluster* c);

  // Manager notices (ManagerNotices).
  void sendLocalCMnotifications() { notices.sendLocal(RoleKind::CM); }
  void sendLocalRESDnotifications() { notices.sendLocal(RoleKind::RESD); }
  void sendLocalRegMgrnotifications() { notices.sendLocal(RoleKind::REGMGR); }
  void sendCMnotifications() { notices.announce(RoleKind::CM); }
  void sendRESDnotifications() { notices.announce(RoleKind::RESD); }
  void sendRegMgrnotifications() { notices.announce(RoleKind::REGMGR); }
  void forwardCMnotifications() { notices.forward(RoleKind::CM); }
  void forwardRESDnotifications() { notices.forward(RoleKind::RESD); }
  int oldestRESDVersion() { return notices.oldestRESDVersion(); }
  void oldestRESDVersion(int v) { notices.oldestRESDVersion(v); }

  // The active scheduling daemon list (ActiveScheddList), and the notice
  // to the central manager that neither a scheduling nor an execution
  // daemon runs on this machine (a configuration pass's last step).
  void setActiveSchedds(SimpleVector<CvMachine*>& list) { active_schedds.setActiveSchedds(list); }
  Vector<string>* getActivePublicSchedds() { return active_schedds.getActivePublicSchedds(); }
  void sendDaemonsRunsHere();

  // The configuration service (database configuration only).
  ConfigService& configService() { return config_service_; }

  // File-system monitor: (re)built by every configuration pass, and the
  // switches its thresholds use. enableLogs answers 1 when the master's
  // own log was printing before the call.
  void start_fs_monitor();
  // Shutdown: no check of the monitor starts after this.
  void stop_fs_monitor();
  int enableLogs(int on);
  void enableSavelogs(int on);
  void enableAccounting(int on);
  void enableReservationAccounting(int on);

  // RoleHost: the master as its roles see it (MasterRoleHost.cpp).
  time_t roleNow() override;
  string roleLocalHost() override;
  int roleNameCompare(const string& a, const string& b) override;
  int validateManager(RoleKind k) override;
  bool managerRecordExists(RoleKind k) override;
  string managerExecutable(RoleKind k) override;
  void startRoleManager(RoleKind k) override;
  void stopRoleManager(RoleKind k) override;
  void roleMail(const string& subject, const string& body, int lines) override;
  void roleErrorLog(const string& text) override;
  void roleRas(RoleKind k, const string& silent_host) override;
  void sendRoleHeartbeat(RoleKind k, const string& host) override;
  void sendRoleRequest(RoleKind k, const string& host) override;
  void sendRoleRetiring(RoleKind k, const string& host) override;
  void sendRoleNotice(RoleKind k, const string& host, const string& manager) override;
  void switchManager(RoleKind k, const string& name) override;
  void writeRoleRecord(RoleKind k, const string& dir, const string& name) override;
  void removeRoleRecord(RoleKind k, const string& dir) override;
  void sendLocalNotices(RoleKind k) override;
  void forwardNotices(RoleKind k) override;
  void roleTaken(RoleKind k) override;
  void roleLeft(RoleKind k) override;
  void tradeConfigToExclusive(const char* fn) override;
  void tradeConfigToShared(const char* fn) override;

  // This machine's execution daemon, scheduling daemon and region manager
  // queues (MasterQueues): 1 when queued, 0 with t left to the caller.
  int queueStartd(OutboundTransAction* t);
  int queueSchedd(OutboundTransAction* t);
  int queueRegionalManager(OutboundTransAction* t) override;

  // RESTARTS_PER_HOUR as the master uses it (at most 120, not below 0),
  // and the milliseconds between two lowerings of the restart counts.
  static int cappedRestartsPerHour(int configured);
  static int restartInterval(int restarts_per_hour);
  // The log line that says which restart limit is in use: given tells a
  // limit the configuration set from the default.
  static string restartLimitText(int restarts_per_hour, bool given);
  // Logs restartLimitText for the current configuration (at start once the
  // log is open, and on every reread).
  void log_restart_limit();

  // The program's base name (argv[0] after its last '/').
  const string& programName() const { return program_name_; }
  // The last lines of a file into a copy of it (replaced when it exists).
  static void copyLastLines(const string& from, const string& to, int lines);

  int reconfig_count = 0;
  // This machine's places in the role lists (0x1 primary, 0x40 alternate
  // central manager; 0x800 / 0x1000 resource manager; 0x200 / 0x400 region
  // manager), set by every configuration pass.
  int MachineType = 0;
  // Helper programs run under job users' identities (none are started yet:
  // the checkpoint and migration orders are not built).
  UiList<Process> user_process_list GUARDED_BY(user_process_list_lock);
  Semaphore user_process_list_lock;
  SimpleVector<DaemonProcess*> daemon_processes GUARDED_BY(daemon_list_lock);
  Semaphore daemon_list_lock;
  RestartTimer theRestartTimer;
  // The master's queues to other masters and to this machine's daemons.
  MasterQueues queues;
  ManagerRole cm_role{RoleKind::CM, *this};
  ManagerRole resd_role{RoleKind::RESD, *this};
  ManagerRole regmgr_role{RoleKind::REGMGR, *this};
  ManagerNotices notices{*this};
  ActiveScheddList active_schedds;
  // Drives the master's RAS log while a role is held.
  RASModuleTimer _ras_timer;
  // Written only by start_fs_monitor, on a configuration pass.
  FileSystemIntervalTimer* fs_timer = nullptr;
  string MasterExec;
  string MasterLog;
  string CorvaBin;
  int RestartInterval = 32767;
  int Machine_Authenticate = 0;
  int FullVersion = 0;
  int TermLog = 0;
  int NotFlag = 0;
  int PublishObituaries = 0;
  int RestartsPerHour = 0;
  int drain_startd = 0;
  int Lines = 0;
  int StartupError = 0;
  int Master_Recycle = 0;
  // Mail the saving-log-files-disabled notice once per configuration; two
  // notices at once mail once (exchange).
  std::atomic<int> showMessageSaveDir{1};
  Semaphore shutting_down_lock;
  Shutdown_t shutting_down GUARDED_BY(shutting_down_lock) = SHUTDOWN_NOT_ACTIVE;
  int shutdown_rc = 0;
  bool tcp_reuse_env_var_set = false;
  bool tcp_reuse_setting_modified = false;

 private:
  // Makes, validates and starts the record of daemon `index` (references
  // traced with caller): 1 when started, -1 when it does not validate, 0
  // for an index without a record class. REQUIRES: no record at index.
  int addDaemon(int index, const char* caller) REQUIRES(daemon_list_lock);
  void startManager(int index);
  void stopManager(int index);
  // The command table's entries (MasterCommandTable.cpp), from initialize.
  void registerCommands();
  void version_banner();
  void init_environ();
  static void reconfigThread(void* master);

  ConfigService config_service_;
  string program_path_;
  string program_name_;
  bool log_allowed_ = false;
  bool startup_printer_ = false;
  bool comm_checked_ = false;
};

// Starts a controlled thread running entry(arg); a start that fails logs
// the framework's texts and then `failure` with the result, and ends the
// process with code 1.
void master_start_thread(void (*entry)(void*), void* arg, const char* failure);
