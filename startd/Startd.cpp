#include "Startd.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/HierarchicalMessageIn.h"
#include "net/MachineQueue.h"
#include "job/JobStartOrder.h"
#include "job/Rusage.h"
#include "AdapterHeartbeatInboundTransaction.h"
#include "AlertNTBLSourcesInboundTransaction.h"
#include "AvailableStarterInboundTransaction.h"
#include "HierarchicalAcctUpdateInboundTransaction.h"
#include "HierarchicalStatusUpdateInboundTransaction.h"
#include "NetworkTableInboundTransaction.h"
#include "StartdCkptOrderInboundTransaction.h"
#include "StartdCkptUpdateInboundTransaction.h"
#include "SwitchTableFailureInboundTransaction.h"
#include "CompleteJobInboundCommand.h"
#include "InitiateExecInboundCommand.h"
#include "IntervalTimers.h"
#include "JobPreemptCommand.h"
#include "JobResumeCommand.h"
#include "KillJobCommand.h"
#include "RmStartdFilesInboundTransaction.h"
#include "VacateJobCommand.h"
#include "VerifyActiveInboundTransaction.h"
#include "VerifyJobCommand.h"
#include "CMnotifyCommand.h"
#include "JobStartInboundTransaction.h"
#include "OpenStreamInboundTransaction.h"
#include "PassOpenSocketCommand.h"
#include "RESDnotifyCommand.h"
#include "RegMgrNotifyCommand.h"
#include "SendContextOutboundTransaction.h"
#include "EnergyModules.h"
#include "StartdEnergy.h"
#include "SendJobStepInboundTransaction.h"
#include "SpawnMpichParallelTaskInboundTransaction.h"
#include "SpawnParallelTaskManagerInboundTransaction.h"
#include "SpawnSSHDInboundTransaction.h"
#include "StartdJobCmd.h"
#include "StartdJobStartOrder.h"
#include "StartdLinuxCpuManager.h"
#include "StartdLinuxMcm.h"
#include "StartdLinuxMcmManager.h"
#include "StartdLinuxPCore.h"
#include "StartdLinuxPCoreManager.h"
#include "StartdMachine.h"
#include "StartdRunpolicyMerge.h"
#include "StartdMasterPort.h"
#include "StartdStep.h"
#include "StatusUpdateInboundTransaction.h"
#include "UserTasksTerminatedInboundTransaction.h"
#include "ExtendWallClockLimitsInboundTransaction.h"
#include "MoveSpoolJobsInboundTransaction.h"
#include "StepLimitCommand.h"
#include "thread/IntervalTimer.h"
#include "thread/LockTrace.h"
#include "thread/ProcessMgr.h"
#include "thread/ProcessQueuedInterrupt.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"
// Operator and query commands.
#include "AcctEventCommand.h"
#include "DrainClassInboundTransaction.h"
#include "DrainInboundTransaction.h"
#include "FlushInboundTransaction.h"
#include "QlmStatCommand.h"
#include "QueryJobInboundTransaction.h"
#include "ResumeClassInboundTransaction.h"
#include "ResumeInboundTransaction.h"
#include "SuspendInboundTransaction.h"
#include "XEventCommand.h"

Startd* Startd::theStartd = nullptr;

namespace {
constexpr const char* kVersion = "1.0.0.0";
constexpr const char* kBuildLevel = "corva-1.0";
constexpr const char* kOsLevel = "Linux x86_64";
}  // namespace

Startd::Startd(int) : shutdown_lock(1, 0, Semaphore::SEM_DEFAULT) { theStartd = this; }

Startd::~Startd() {
  tracking.process_tracking_freezer_umount();
  // The timers stop themselves when deleted.
  delete context_timer_.exchange(nullptr);
  delete terminated_job_timer_;
  closeListeners();
  stopConnections(10000);
  std::vector<std::pair<string, Ref<MachineQueue>>> queues;
  {
    std::lock_guard<std::mutex> g(queues_lock_);
    queues.swap(schedd_queues_);
  }
  for (auto& q : queues) q.second->shutdown();
  // A report still being sent may queue its failure form here when it
  // finishes: the workers are gone before the daemon is.
  for (auto& q : queues) q.second->drainQueue(30000);
  for (auto& q : queues) q.second.reset();
  cpu_affinity_.reset();
  if (theStartd == this) theStartd = nullptr;
}

void Startd::die(int rc) {
  fflush(nullptr);
  _exit(rc);
}

void Startd::usage() {
  dprintfx(D_ALWAYS | D_CATALOG, 29, 41, "%1$s: Usage: %2$s [-f] [-v] [-d] [-c <directory>]\n",
           program_name.c_str(), program_name.c_str());
  die(1);
}

void Startd::initialize(int argc, char** argv) {
  program_path = argc > 0 && argv[0] ? argv[0] : "Corva_startd";
  const char* slash = strrchr(program_path.c_str(), '/');
  program_name = slash ? slash + 1 : program_path.c_str();
  set_dprintf_command(program_name.c_str());
  bool drain = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    if (strlen(a) > 2) usage();
    switch (a[1]) {
      case 'C':
        if (i + 1 < argc) core_dump_dir_ = argv[++i];
        break;
      case 'c':
        if (i + 1 < argc) comm_directory_ = argv[++i];
        break;
      case 'd':
        drain = true;
        break;
      case 'f':
        break;
      case 'i':
        if (i + 1 < argc) ++i;
        break;
      case 'v':
        printf("%-16s %s  %s  %s  %s  %d\n", program_name.c_str(), kVersion, kBuildLevel, __DATE__, kOsLevel,
               CV_PROTOCOL_VERSION);
        die(0);
      default:
        usage();
    }
  }
  if (drain) {
    start_drained_ = true;
    drainStartd();
  }
  CvNetProcess::initialize(argc, argv);
  // The numbers whose handlers are built; the others stay unserved.
  commandTable->initCmd(JobStartCmd, "JobStart", CommandDriver<JobStartInboundTransaction>::run);
  commandTable->initCmd(RmStartdFilesTx, "RmStartdFilesTx", CommandDriver<RmStartdFilesInboundTransaction>::run);
  commandTable->initCmd(VerifyStartdCmd, "VerifyStartdCmd", CommandDriver<VerifyActiveInboundTransaction>::run);
  commandTable->initCmd(KillJobCmd, "KillJob", CommandDriver<KillJobCommand>::run);
  commandTable->initCmd(VerifyJobCmd, "VerifyJob", CommandDriver<VerifyJobCommand>::run);
  commandTable->initCmd(VacateJobCmd, "VacateJob", CommandDriver<VacateJobCommand>::run);
  commandTable->initCmd(InitiateExecCmd, "InitiateExec", CommandDriver<InitiateExecInboundCommand>::run);
  commandTable->initCmd(CompleteJobCmd, "CompleteJob", CommandDriver<CompleteJobInboundCommand>::run);
  commandTable->initCmd(JobPreemptCmd, "JobPreempt", CommandDriver<JobPreemptCommand>::run);
  commandTable->initCmd(JobResumeCmd, "JobResume", CommandDriver<JobResumeCommand>::run);
  commandTable->initCmd(HierarchicalMessageCmd, "HierarchicalMessageCmd", CommandDriver<HierarchicalMessageIn>::run);
  commandTable->initCmd(JobStatusCmd, "JobStatus", CommandDriver<StatusUpdateInboundTransaction>::run);
  commandTable->initCmd(PingCmd, "OpenStream", CommandDriver<OpenStreamInboundTransaction>::run);
  commandTable->initCmd(PassOpenSocketCmd, "PassOpenSocketStartd", CommandDriver<PassOpenSocketCommand>::run);
  commandTable->initCmd(SendJobStepCmd, "SendJobStepCmd", CommandDriver<SendJobStepInboundTransaction>::run);
  commandTable->initCmd(UserTasksTerminatedTx, "UserTasksTerminatedTx",
                        CommandDriver<UserTasksTerminatedInboundTransaction>::run);
  commandTable->initCmd(AvailableStarterCmd, "AvailableStarterCmd",
                        CommandDriver<AvailableStarterInboundTransaction>::run);
  commandTable->initCmd(SpawnParallelTaskManagerCmd, "SpawnParallelTaskManager",
                        CommandDriver<SpawnParallelTaskManagerInboundTransaction>::run);
  commandTable->initCmd(SpawnMpichParallelTaskCmd, "SpawnMpichParallelTaskCmd",
                        CommandDriver<SpawnMpichParallelTaskInboundTransaction>::run);
  commandTable->initCmd(SpawnSSHDCmd, "SpawnSSHDCmd", CommandDriver<SpawnSSHDInboundTransaction>::run);
  commandTable->initCmd(CMnotifyCmd, "CMnotifyStartd", CommandDriver<CMnotifyCommand>::run);
  commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotifyStartd", CommandDriver<RegMgrNotifyCommand>::run);
  commandTable->initCmd(RESDnotifyCmd, "RESDnotifyStartd", CommandDriver<RESDnotifyCommand>::run);
  // Wall-clock limits and spool moves.
  commandTable->initCmd(JobModifyCmd, "ExtendWallClockLimits",
                        CommandDriver<ExtendWallClockLimitsInboundTransaction>::run);
  commandTable->initCmd(StepLimitCmd, "StepLimitCmd", CommandDriver<StepLimitCommand>::run);
  commandTable->initCmd(MoveSpoolJobsCmd, "MoveSpoolJobsCmd", CommandDriver<MoveSpoolJobsInboundTransaction>::run);
  // Operator and query commands (VerifyStartdCmd 50 is above).
  commandTable->initCmd(XEventCmd, "XEvent", CommandDriver<XEventCommand>::run);
  commandTable->initCmd(QueryJobsCmd, "queryJobs", CommandDriver<QueryJobInboundTransaction>::run);
  commandTable->initCmd(DrainCmd, "DrainStartd", CommandDriver<DrainInboundTransaction>::run);
  commandTable->initCmd(ResumeCmd, "ResumeStartd", CommandDriver<ResumeInboundTransaction>::run);
  commandTable->initCmd(FlushCmd, "FlushStartd", CommandDriver<FlushInboundTransaction>::run);
  commandTable->initCmd(SuspendCmd, "SuspendStartd", CommandDriver<SuspendInboundTransaction>::run);
  commandTable->initCmd(AcctEventCmd, "AcctEventStartd", CommandDriver<AcctEventCommand>::run);
  commandTable->initCmd(DrainClassCmd, "DrainClass", CommandDriver<DrainClassInboundTransaction>::run);
  commandTable->initCmd(ResumeClassCmd, "ResumeClass", CommandDriver<ResumeClassInboundTransaction>::run);
  commandTable->initCmd(QueryQlmStatCmd, "QueryQlmStatCmd", CommandDriver<QlmStatCommand>::run);
  // Switch tables, checkpoints, node-tree reports and adapter heartbeats.
  commandTable->initCmd(SwitchTableFailureCmd, "SwitchTableFailureCmd",
                        CommandDriver<SwitchTableFailureInboundTransaction>::run);
  commandTable->initCmd(CkptUpdateCmd, "CkptUpdate", CommandDriver<StartdCkptUpdateInboundTransaction>::run);
  commandTable->initCmd(CkptOrderCmd, "CkptOrder", CommandDriver<StartdCkptOrderInboundTransaction>::run);
  commandTable->initCmd(HierarchicalStatusCmd, "HierarchicalStatusCmd",
                        CommandDriver<HierarchicalStatusUpdateInboundTransaction>::run);
  commandTable->initCmd(HierarchicalAcctCmd, "HierarchicalAcctCmd",
                        CommandDriver<HierarchicalAcctUpdateInboundTransaction>::run);
  commandTable->initCmd(AdapterHeartbeatCmd, "AdapterHeartbeatCmd",
                        CommandDriver<AdapterHeartbeatInboundTransaction>::run);
  commandTable->initCmd(NetworkTableCmd, "NetworkTableCmd", CommandDriver<NetworkTableInboundTransaction>::run);
  commandTable->initCmd(NTBLAlertCmd, "NTBLAlert", CommandDriver<AlertNTBLSourcesInboundTransaction>::run);
}

string Startd::executeDirectory() const {
  std::lock_guard<std::mutex> g(config_paths_lock_);
  return execute_dir;
}

string Startd::starterProgram() const {
  std::lock_guard<std::mutex> g(config_paths_lock_);
  return Starter;
}

int Startd::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_stream_port() : 9611;
}

int Startd::netprocessDgramPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_dgram_port() : 9615;
}

const char* Startd::netprocessUnixPath() {
  std::lock_guard<std::mutex> g(path_lock_);
  if (startd_unix_stream_path.empty()) startd_unix_stream_path = commDirectory() + "/startd_unix_stream";
  return startd_unix_stream_path.c_str();
}

const char* Startd::netprocessUnixDgramPath() {
  std::lock_guard<std::mutex> g(path_lock_);
  if (startd_unix_dgram_path.empty()) startd_unix_dgram_path = commDirectory() + "/startd_unix_dgram";
  return startd_unix_dgram_path.c_str();
}

void Startd::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_log() : string();
}

string Startd::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_startd_debug() : string();
}

int Startd::get_max_log_size() { return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_startd_log() : 0; }

int Startd::get_max_logbuffer_size() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_startd_logbuffer() : 0;
}

int Startd::get_trunc_on_open() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_trunc_startd_log_on_open() : 0;
}

void Startd::drainStartd() { theStartd->Starters.drain(StarterTable::OTHERS); }

void Startd::shutdownShareLock(const char* caller) {
  string label = string::format("shutdown lock in %s", caller);
  traced_lock_read(shutdown_lock, caller, __LINE__, label.c_str());
}

void Startd::shutdownLock(const char* caller) {
  string label = string::format("shutdown lock in %s", caller);
  traced_lock_write(shutdown_lock, caller, __LINE__, label.c_str());
}

void Startd::shutdownUnLock(const char* caller) {
  string label = string::format("shutdown lock in %s", caller);
  traced_unlock(shutdown_lock, caller, __LINE__, label.c_str());
}

int Startd::queueSchedd(const string& host, OutboundTransAction* t, int port) {
  if (host.empty() || !t) return 0;
  if (port < 0) port = CvConfig::this_cluster ? CvConfig::this_cluster->get_schedd_stream_port() : 9605;
  string key = string::format("%s:%d", host.c_str(), port);
  MachineQueue* q = nullptr;
  {
    std::lock_guard<std::mutex> g(queues_lock_);
    for (auto& e : schedd_queues_)
      if (e.first == key) q = e.second.get();
    if (!q) {
      // The new queue's first reference is the daemon's.
      q = new MachineQueue(host.c_str(), port, SockStream, AfInet);
      schedd_queues_.emplace_back(key, Ref<MachineQueue>::adopt(q, nullptr));
    }
  }
  return q->enQueue(t);
}

namespace {
// Thread body of startRemoveJob: arg is the step id, deleted here.
void remove_job(void* arg) {
  auto* sid = static_cast<string*>(arg);
  Startd::theStartd->Starters.terminate_job(0, *sid, nullptr);
  delete sid;
}
}  // namespace

void Startd::startRemoveJob(const string& step_id) {
  ThreadAttrs attrs;
  auto* sid = new string(step_id);
  int rc = Thread::start(attrs, remove_job, sid, 0, "Startd::removeJob");
  if (rc < 0) {
    delete sid;
    dprintfx(D_ALWAYS, "Cannot start new removeJob thread. rc = %d\n", rc);
    die(1);
  }
}

namespace {
void run_local(void* arg) {
  // The reference queueLocal took for this thread.
  auto t = Ref<OutboundTransAction>::adopt(static_cast<OutboundTransAction*>(arg), "Startd::queueLocal");
  while (t->reExecute() == 0) {
  }
}
}  // namespace

void Startd::queueLocal(OutboundTransAction* t) {
  Ref<OutboundTransAction> held(t, "Startd::queueLocal");
  ThreadAttrs attrs;
  if (Thread::start(attrs, run_local, t, 0, "Startd::localQueue") < 0) {
    dprintfx(D_ALWAYS, "%s: cannot start a thread for local transaction %d.\n", myName(), t->command());
    return;
  }
  (void)held.release();  // run_local adopts it
}

void Startd::startThreads() {
  startHostnameResolution();
  // The stream port and the unix stream path; nothing is served on
  // datagrams yet.
  if (int port = netprocessStreamPort(); port > 0) {
    // A failed open has logged why.
    if (openStreamListener(port) < 0) {
      handleOpenReturn(-1);
      return;
    }
  }
  if (const char* path = netprocessUnixPath(); path && *path && !commDirectory().empty()) {
    unlink(path);
    if (openUnixListener(path) < 0) {
      handleOpenReturn(-1);
      return;
    }
  }
  dprintfx(D_ALWAYS, "%s: listening on port %d.\n", myName(), netprocessStreamPort());
  startContextTimer();
  startTerminatedJobTimer();
  timers.init_wakeup_timers(CvConfig::this_cluster);
  Starters.prestarters.startThread();
}

void Startd::startContextTimer() {
  if (context_timer_ || !local_machine_) return;
  int seconds = CvConfig::this_cluster ? CvConfig::this_cluster->get_int(CV_VarPollingFrequency) : 0;
  auto* t = new ContextTimer(this);
  t->update_interval(IntervalTimers::polling_ms(seconds));
  context_timer_ = t;
  // The first pass sends the whole record at once.
  t->wakeup();
}

void Startd::readEnvironmentSwitches() {
  unsigned f = startd_environment_flags;
  const char* v = getenv("CV_BARRIER");
  if (v && !strcmp(v, "network_table")) {
    f = (f | BARRIER_NETTABLE) & ~(BARRIER_READY_STATUS | BARRIER_COMPLETE_STATUS);
    dprintfx(D_COMMAND_TRACE, "Network Table Barrier enabled.\n");
  } else if (v && !strcmp(v, "ready_status")) {
    f = (f | BARRIER_READY_STATUS) & ~(BARRIER_NETTABLE | BARRIER_COMPLETE_STATUS);
    dprintfx(D_COMMAND_TRACE, "Ready Status Barrier enabled.\n");
  } else if (v && !strcmp(v, "complete_status")) {
    f = (f | BARRIER_COMPLETE_STATUS) & ~(BARRIER_NETTABLE | BARRIER_READY_STATUS);
    dprintfx(D_COMMAND_TRACE, "Complete Status Barrier enabled.\n");
  } else {
    f &= ~BARRIER_NETTABLE;
    dprintfx(D_COMMAND_TRACE, "No Barrier is enabled.\n");
  }
  v = getenv("CV_RESOLVE_ADDRESSES");
  if (v && !strcmp(v, "no")) {
    f &= ~RESOLVE_ADDRESSES;
    dprintfx(D_COMMAND_TRACE, "Resolve configured addresses disabled.\n");
  } else {
    f |= RESOLVE_ADDRESSES;
    dprintfx(D_COMMAND_TRACE, "Resolve configured addresses enabled.\n");
  }
  v = getenv("CV_NTBL_TX_CONNECTIONS");
  if (v && !strcmp(v, "per_transaction")) {
    f = (f | CONNECTION_PER_NETTABLE_TX) & ~CONNECTION_PER_NETTABLE;
    dprintfx(D_COMMAND_TRACE, "Connections per Network Transaction enabled.\n");
  } else if (v && !strcmp(v, "per_node")) {
    f &= ~(CONNECTION_PER_NETTABLE_TX | CONNECTION_PER_NETTABLE);
    dprintfx(D_COMMAND_TRACE, "Connections per Node enabled.\n");
  } else {
    f = (f | CONNECTION_PER_NETTABLE) & ~CONNECTION_PER_NETTABLE_TX;
    dprintfx(D_COMMAND_TRACE, "Connections per Network Table enabled.\n");
  }
  v = getenv("CV_PROCESS_NTBL_THREAD");
  if (v && !strcmp(v, "no")) {
    f &= ~PROCESS_NTBL_THREAD;
    dprintfx(D_COMMAND_TRACE, "Separate thread to process ntbl is NOT enabled.\n");
  } else {
    f |= PROCESS_NTBL_THREAD;
    dprintfx(D_COMMAND_TRACE, "Separate thread to process ntbl is enabled.\n");
  }
  v = getenv("CV_EXTRA_NTBL_BUFFER");
  int n = v ? atoix(v) : 0;
  if (n >= 1) {
    ntbl_scale_factor = n;
    f |= EXTRA_NTBL_BUFFER;
    dprintfx(D_COMMAND_TRACE, "Extra NTBL buffer is enabled. (%d)\n", n);
  } else {
    ntbl_scale_factor = 1;
    f &= ~EXTRA_NTBL_BUFFER;
    dprintfx(D_COMMAND_TRACE, "Extra NTBL buffer is NOT enabled.\n");
  }
  // The framework always exchanges versions in its connection preamble;
  // the switch is reported and has nothing to turn off.
  v = getenv("CV_BYPASS_VERSION_HANDSHAKE");
  if (v && !strcmp(v, "yes"))
    dprintfx(D_COMMAND_TRACE, "Bypass VERSION handshake.\n");
  else
    dprintfx(D_COMMAND_TRACE, "VERSION handshake enabled.\n");
  startd_environment_flags = f;
}

void Startd::check_program(const string& path, const char* what) {
  if (path.empty() || access(path.c_str(), X_OK) == 0) return;
  int err = errno;
  char text[129];
  snprintf(text, sizeof text, "%s", strerror(err));
  if (CvConfig::global_config_count <= 1) {
    if (!strcmp(what, "prolog"))
      dprintfx(D_ALWAYS, "Access error for prolog program, %s. errno = %d: %s, aborting.\n", path.c_str(), err, text);
    else
      dprintfx(D_ALWAYS, "Access error for epilog program, %s. errno = %d: %s, aborting\n", path.c_str(), err, text);
    die(1);
  }
  dprintfx(D_ALWAYS, "Access error for %s program, %s. errno = %d: %s, draining node.\n", what, path.c_str(), err,
           text);
  reconfigAccessError(!strcmp(what, "prolog") ? "job_prolog" : "job_epilog", path);
}

bool Startd::init_params() {
  if (!CvNetProcess::init_params()) return false;
  CvCluster* c = CvConfig::this_cluster;
  if (!c) {
    dprintfx(D_ALWAYS, "%s: no cluster configuration.\n", myName());
    return false;
  }
  actionOnSwitchTableError = c->get_action_on_switch_table_error();
  dprintfx(D_TRANSACTION, "ACTION_ON_SWITCH_TABLE_ERROR = %s\n", actionOnSwitchTableError.c_str());
  string starter = c->copy_string(CV_VarStarterExecutable);
  {
    // Other threads read these while a reconfiguration runs: assigned only
    // when they change, under the lock their readers copy them with.
    std::lock_guard<std::mutex> g(config_paths_lock_);
    if (Starter != starter) Starter = starter;
  }
  if (starter.empty()) {
    dprintfx(D_ALWAYS, "No Starter executable specified in config file, aborting\n");
    die(1);
  }
  if (c->get_string(CV_VarCvClusterReleaseDir).empty()) {
    dprintfx(D_ALWAYS, "RELEASEDIR not specified in config file, aborting\n");
    die(1);
  }
  check_program(c->get_string(CV_VarCvClusterJobProlog), "prolog");
  check_program(c->get_string(CV_VarCvClusterJobEpilog), "epilog");
  {
    string dir = c->copy_string(CV_VarCvClusterExecuteDirectory);
    std::lock_guard<std::mutex> g(config_paths_lock_);
    if (execute_dir != dir) execute_dir = dir;
  }
  // Spool moves: who may send them, from this reading.
  MoveSpoolJobsInboundTransaction::noteScheddMachines();
  PollsPerUpdate = c->get_int(CV_VarPollsPerUpdate);
  if (PollsPerUpdate < 1) PollsPerUpdate = 1;
  if (!local_machine_) {
    auto own = Ref<Machine>::adopt(ownMachine(), __PRETTY_FUNCTION__);
    local_machine_ = dynamic_cast<StartdMachine*>(own.get());
    // The daemon keeps its own machine's reference for its life.
    if (local_machine_) (void)own.release();
  }
  if (local_machine_) {
    local_machine_->reset();
    // Speed scaling: the machine factor of this reading.
    double speed = local_machine_->get_machine_speed();
    machine_factor = speed > 0.0 ? speed : 1.0;
    local_machine_->initState(
        StartdMachine::stateName(local_machine_->get_max_starters(), 0));
    // The SMT state at boot: the machine's original and current state.
    SmtStateType smt = SMT_NOT_SUPPORT;
    {
      MachineLockGuard smtHold(*local_machine_, __PRETTY_FUNCTION__);
      local_machine_->buildSmtOrigState(&smt);
      if (local_machine_->get_smt_original_state() != smt) local_machine_->set_smt_original_state(smt);
      if (local_machine_->get_smt_state() != smt) local_machine_->set_smt_state(smt);
    }
    dprintfx(D_FULLDEBUG, "%s: Got the SMT original boot state = %s.\n", __PRETTY_FUNCTION__, enum_to_string(smt));
    MachineLockGuard machineHold(*local_machine_, __PRETTY_FUNCTION__);
    // The run policy of this reading; it takes the counts, drains and
    // running classes of the one before within this hold of the record lock.
    auto policy = Ref<CvRunpolicy>::adopt(StartdRunpolicyMerge::build(*local_machine_, c), __PRETTY_FUNCTION__);
    local_machine_->setCurrentRunpolicy(policy.get());
    int max_starters = policy->get_max_tasks_per_machine();
    int prestarted = policy->get_prestarted_starters();
    local_machine_->set_prestarted_starters(prestarted);
    Starters.prestarters.configure(prestarted, max_starters);
    local_machine_->setChangeBits();
  }
  // Machine reports upstream: the region manager they go to.
  init_regional_manager();
  return true;
}

void Startd::checkEnergyModules() {
  if (EnergyModules().checkAndLoad()) {
    if (local_machine_) {
      MachineLockGuard machineHold(*local_machine_, __PRETTY_FUNCTION__);
      if (local_machine_->get_energy_aware_enabled() != 1) local_machine_->set_energy_aware_enabled(1);
    }
  } else {
    StartdEnergy::instance().setEnergyAware(0);
    dprintfx(D_ALWAYS, "WARN: The energy function is disabled because of can't load kernel module.\n");
  }
}

void Startd::config() {
  Step::_allocFcn = StartdStep::createStartdStep;
  JobStartOrder::_allocFcn = StartdJobStartOrder::allocStartdJobStartOrder;
  HierJobCmd::_allocFcn = StartdJobCmd::allocStartdJobCmd;
  Context::register_context(CV_HierMasterPortType, StartdMasterPort::allocStartdMasterPort);
  Machine::setFactory(&StartdMachine::createStartdMachine);
  CpuManager::registerAlloc(StartdLinuxCpuManager::allocCpuMgr);
  McmManager::registerAlloc(StartdLinuxMcmManager::allocMcmMgr);
  PCoreManager::registerAlloc(StartdLinuxPCoreManager::allocPCoreMgr);
  CvMcm::registerAlloc(StartdLinuxMcm::allocMcm);
  CvPCore::registerAlloc(StartdLinuxPCore::allocPCore);
  static ProcessMgr manager;
  ProcessQueuedInterrupt::process_manager = &manager;
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    die(1);
  }
  dprintfx(D_ALWAYS, "************************************************\n");
  dprintfx(D_ALWAYS, "**          CORVA_STARTD STARTING UP          **\n");
  dprintfx(D_ALWAYS, "************************************************\n");
  dprintfx(D_ALWAYS, "\n");
  if (!cpu_affinity_) cpu_affinity_.reset(new StartdLinuxCpuAffinity());
  checkEnergyModules();
  readEnvironmentSwitches();
  init_queues();
  cleanup_execute_dir();
  init_environ();
  tracking.process_tracking_start();
  tracking.process_tracking_get_starter_list();
}
