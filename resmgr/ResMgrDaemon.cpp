/*
 * Runs the resource manager: it ties command numbers to their handlers, loads the configuration
 * and spooled state, opens the listener and watches for machines that fall silent. Startup goes
 * through initialize, config and startThreads; a hangup signal leads to reconfig, and the
 * terminating signals to shutdown. The configuration lock is taken before the Queues lock, that
 * one before the topology lock, and machine locks come last. Walks over the machine registry work
 * on a snapshot whose references they must give back, and lists that outlive a walk hold
 * references of their own.
 */
#include "ResMgrDaemon.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/common/ResourceManagerDownRmEvent.h"
#include "api/common/ResourceManagerUpRmEvent.h"
#include "api/common/RmEventContexts.h"
#include "config/ClusterStatus.h"
#include "config/CvCluster.h"
#include "config/CvRegion.h"
#include "config/SchedulerRegistration.h"
#include "dbconfig/CvConfigDB.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CvUserCommand.h"
#include "net/LocalHost.h"
#include "fwork/ClusterRASLog.h"
#include "fwork/RASModule.h"
#include "util/Ref.h"
#include "CMnotifyCommand.h"
#include "EventQueueDisabledInboundTransaction.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "ForwardStartdInfoInboundTransaction.h"
#include "ForwardStartdUpdateTimer.h"
#include "GetActiveScheddsInboundTransaction.h"
#include "HeartbeatStatusInboundTransaction.h"
#include "JobEligibleInboundTransaction.h"
#include "JobKeySet.h"
#include "MoveSpoolJobsInboundTransaction.h"
#include "RegMgrInfoInboundTransaction.h"
#include "RegionAdapters.h"
#include "SendAllAdaptersInboundTransaction.h"
#include "StartdShutdownCommand.h"
#include "MonitorMachines.h"
#include "QueryClusters.h"
#include "QueryJobQueueSummary.h"
#include "QueryJobs.h"
#include "QueryMachineGroup.h"
#include "QueryMachineVersionCommand.h"
#include "QueryEnergyTags.h"
#include "QueryMachines.h"
#include "QueryRegions.h"
#include "QueryRegisteredHostsInboundTransaction.h"
#include "RESDnotifyTxOut.h"
#include "RegMgrNotifyCommand.h"
#include "RmDeleteETagCmdInboundTransaction.h"
#include "ResMgrEnergy.h"
#include "ResMgrMachine.h"
#include "RmRegistrationInboundTransaction.h"
#include "RmdEventInboundTransaction.h"
#include "ScheddInfoInboundTransaction.h"
#include "ScheddResetCommand.h"
#include "ScheddShutdownCommand.h"
#include "StartdInfoInboundTransaction.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/Printer.h"
#include "QueuesGuard.h"
#include "api/common/SchedulerRegistrationsGuard.h"

ResMgrDaemon* ResMgrDaemon::theResMgr = nullptr;

// The two semaphores made with (1, 0) start out free, unlike listening_count, which startThreads
// makes with (0, 1) so that it starts out held.
ResMgrDaemon::ResMgrDaemon()
    : globalTopologyPath_lock(1, 0, Semaphore::SEM_DEFAULT),
      global_steppath([](Step* s) { return s->id(); }, "steppath.lock"),
      jobpath([](Job* j) { return j->id(); }, "jobpath.lock"),
      Queues(1, 0, Semaphore::SEM_DEFAULT) {
  theResMgr = this;
  energy_ = std::make_unique<ResMgrEnergy>(this);
  // Has to be set before the configuration creates machines: the walks below cast each registry
  // entry to ResMgrMachine and pass over those of another class.
  Machine::setFactory(ResMgrMachine::allocResMgrMachine);
  // Every object the daemon decodes is made as its own class.
  Context::register_context(CV_SchedulerRegistrationType,
                            [] { return static_cast<Context*>(SchedulerRegistration::createNew()); });
  Context::register_context(CV_JobKeySetType, JobKeySet::createNew);
  register_rm_event_contexts();
}

ResMgrDaemon::~ResMgrDaemon() {
  // Its timer's run may still use the daemon.
  energy_.reset();
  delete monitor_thread;
  delete forward_startd_update_thread;
  for (ResMgrMachine* m : forward_version_startd_list) m->rel_ref(__PRETTY_FUNCTION__);
  for (ResMgrMachine* m : active_region_manager_list) m->rel_ref(__PRETTY_FUNCTION__);
  // Closing the listeners first keeps new connections from arriving while the existing ones are
  // being stopped. listening_count is deleted only after both.
  closeListeners();
  stopConnections(30000);
  delete listening_count;
  Machine::setFactory(CvMachine::allocMachine);
  // The pointer is cleared only if it still names this object, so a daemon constructed later keeps
  // its own entry.
  if (theResMgr == this) theResMgr = nullptr;
}

void ResMgrDaemon::initialize(int argc, char** argv) {
  // A bad command line ends the process with status 1 before the base class has initialized
  // anything.
  if (!parseDaemonArgs(argc, argv)) ::exit(1);
  CvNetProcess::initialize(argc, argv);
  // Numbers are registered as their handlers are built; those without one
  // are not served.
  commandTable->initCmd(GetActiveScheddsCmd, "GetActiveSchedds",
                        CommandDriver<GetActiveScheddsInboundTransaction>::run);
  commandTable->initCmd(QueryClustersCmd, "QueryClusters", CommandDriver<QueryClusters>::run);
  commandTable->initCmd(ScheddInfoTransaction, "ScheddInfo",
                        CommandDriver<ScheddInfoInboundTransaction>::run);
  commandTable->initCmd(StartdInfoTransaction, "StartdInfo",
                        CommandDriver<StartdInfoInboundTransaction>::run);
  commandTable->initCmd(ScheddResetCmd, "ScheddReset", CommandDriver<ScheddResetCommand>::run);
  commandTable->initCmd(ScheddShutdownCmd, "ScheddShutdown", CommandDriver<ScheddShutdownCommand>::run);
  commandTable->initCmd(StartdShutdownCmd, "StartdShutdown", CommandDriver<StartdShutdownCommand>::run);
  commandTable->initCmd(QueryJobsCmd, "QueryJobs", CommandDriver<QueryJobs>::run);
  commandTable->initCmd(QueryMachinesCmd, "QueryMachines", CommandDriver<QueryMachines>::run);
  commandTable->initCmd(CMnotifyCmd, "CMnotifyResd", CommandDriver<CMnotifyCommand>::run);
  commandTable->initCmd(SendAllAdapters, "SendAllAdapters",
                        CommandDriver<SendAllAdaptersInboundTransaction>::run);
  commandTable->initCmd(MoveSpoolJobsCmd, "MoveSpoolJobs", CommandDriver<MoveSpoolJobsInboundTransaction>::run);
  commandTable->initCmd(RegMgrNotifyCmd, "RegMgrNotifyCmd", CommandDriver<RegMgrNotifyCommand>::run);
  commandTable->initCmd(RmRegisterCmd, "RegisterScheduler",
                        CommandDriver<RmRegistrationInboundTransaction>::run);
  commandTable->initCmd(RmApiEventCmd, "RmApiEvent", CommandDriver<RmdEventInboundTransaction>::run);
  commandTable->initCmd(SendHeartbeatStatusCmd, "HeartbeatStatus",
                        CommandDriver<HeartbeatStatusInboundTransaction>::run);
  commandTable->initCmd(QueryRegionsCmd, "QueryRegions", CommandDriver<QueryRegions>::run);
  commandTable->initCmd(RegmgrInfoTransaction, "RegionMgrInfo", CommandDriver<RegMgrInfoInboundTransaction>::run);
  commandTable->initCmd(QueryRegisteredHostsCmd, "QueryRegisteredHosts",
                        CommandDriver<QueryRegisteredHostsInboundTransaction>::run);
  commandTable->initCmd(EventQueueDisabledCmd, "EventQueueDisabled",
                        CommandDriver<EventQueueDisabledInboundTransaction>::run);
  commandTable->initCmd(ForwardStartdInfoTransaction, "ForwardStartdInfo",
                        CommandDriver<ForwardStartdInfoInboundTransaction>::run);
  commandTable->initCmd(QueryMachineGroupCmd, "QueryMachineGroup", CommandDriver<QueryMachineGroup>::run);
  commandTable->initCmd(QueryJobQueueSummaryCmd, "QueryJobQueueSummary",
                        CommandDriver<QueryJobQueueSummary>::run);
  commandTable->initCmd(QueryMachineVersionCmd, "QueryMachineVersion",
                        CommandDriver<QueryMachineVersionCommand>::run);
  commandTable->initCmd(JobEligibleCmd, "JobEligible", CommandDriver<JobEligibleInboundTransaction>::run);
  commandTable->initCmd(QueryEnergyTagCmd, "QueryEnergyTag", CommandDriver<QueryEnergyTags>::run);
  commandTable->initCmd(DeleteEnergyTagCmd, "DeleteEnergyTag",
                        CommandDriver<RmDeleteETagCmdInboundTransaction>::run);
  commandTable->initCmd(GetEnergyCoEfficientsCmd, "GetNodeCoEfficients",
                        CommandDriver<GetEnergyCoEfficientsCommand>::run);
}

// This and the four getters after it can be called before a cluster is loaded. They then answer a
// fallback: port 9618, an empty string or 0.
int ResMgrDaemon::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_resd_stream_port() : 9618;
}

void ResMgrDaemon::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_resd_log() : string();
}

string ResMgrDaemon::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_resd_debug() : string();
}

int ResMgrDaemon::get_max_log_size() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_resd_log() : 0;
}

int ResMgrDaemon::get_trunc_on_open() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_trunc_resd_log_on_open() : 0;
}

// The order matters: the parameters come first, then the spool directory, and only then the job
// key sets and scheduler registrations that are loaded from it. The configuration lock is not
// scoped, so each path that returns must unlock it by hand; the other failures end the process.
void ResMgrDaemon::config() {
  const char* fn = __PRETTY_FUNCTION__;
  // No transaction runs yet; the exclusive hold keeps it so while the stores
  // load.
  configLock.lockConfigWrite(fn);
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    ::exit(1);
  }
  // The configuration database could not be opened: the daemon is shutting
  // down.
  if (shutdownRequested()) {
    configLock.unlockConfig(fn);
    return;
  }
  if (!init_spool()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its spool directory.\n", myName());
    ::exit(1);
  }
  TracedLock g(_job_key_set_manager.lock(), TracedLock::WRITE, fn, __LINE__, "job_key_set_manager");
  // The manager must know the directory before the load on the next line, and the same holds for
  // the registrations below.
  _job_key_set_manager.spoolDirectory(spoolDirectory());
  _job_key_set_manager.loadJobKeySets();
  // Released by hand so that this lock is not held while the registrations are locked.
  g.release();
  SchedulerRegistrationsGuard registrationsHold(_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations.spoolDirectory(spoolDirectory());
  _scheduler_registrations.loadSchedulerRegistrations();
  registrationsHold.release();
  dprintfx(D_ALWAYS, "**************************************************************\n");
  dprintfx(D_ALWAYS, "***       CORVA_RESOURCE_MANAGER_DAEMON STARTING UP        ***\n");
  dprintfx(D_ALWAYS, "**************************************************************\n");
  dprintfx(D_ALWAYS, "\n");
  energy_->configure();
  configLock.unlockConfig(fn);
}

void ResMgrDaemon::do_init_params() {
  CvCluster* c = CvConfig::this_cluster;
  // Without a cluster no timer is created. The pointers then stay null, which shutdown checks
  // before it uses monitor_thread.
  if (!c) return;
  // Administrators are known by the authenticated user names of CORVA_ADMIN.
  CvUserCommand::setAdministrators(c->get_administrator_list());
  c->configureRegions();
  indexTopology();
  dprintfx(D_FULLDEBUG, "Machine Update Interval = %d\n", c->get_machine_update_interval());
  // Timers are created once and kept, so that running this again changes the period of the
  // existing one and does not start a second.
  if (!monitor_thread) monitor_thread = new MonitorMachines(this);
  // The configured value is in seconds and the timer is given thousandths: 300 becomes 300000.
  int interval = c->get_machine_update_interval();
  // A period that is not 0 starts the timer or changes its period.
  if (interval > 0) monitor_thread->update_interval(interval * 1000);
  if (!forward_startd_update_thread) {
    forward_startd_update_thread = new ForwardStartdUpdateTimer(this);
    forward_startd_update_thread->update_interval(1000);
  }
  energy_->configureTimer(c->get_stale_energy_tag_cleanup());
  // The energy data and the registered hosts live in the configuration
  // database: a daemon configured from one that cannot open it stops.
  if (masterConfig().source_is_db() && !CvConfigDB::initDBConnectionPool(masterConfig().db().c_str(), 2, 5)) {
    dprintfx(D_ALWAYS, "%s: The configuration database %s cannot be used.\n", __PRETTY_FUNCTION__,
             masterConfig().db().c_str());
    // The failure is not returned to the caller but shows through shutdownRequested(), which
    // config and reconfig test after init_params.
    shutdown();
    return;
  }
  install_cluster_ras_log(*c, "RM.RAS", nullptr);
}

// Answers 1 if some machine has a topology number, 0 if none has, and -1 as soon as one has
// numbers but no super node, which is the first of the four. For example {-1,-1,-1,-1} followed by
// {3,-1,-1,-1} gives 1, while {-1,2,-1,-1} gives -1. An empty list gives 0.
int ResMgrDaemon::topologyScheduling(const std::vector<std::array<int, 4>>& numbers) {
  int flag = 0;
  for (const auto& n : numbers) {
    bool any = n[0] != -1 || n[1] != -1 || n[2] != -1 || n[3] != -1;
    if (any && n[0] == -1) return -1;
    // The flag says whether topology scheduling is possible at all: any
    // machine with numbers turns it on, whatever comes after it.
    if (any) flag = 1;
  }
  return flag;
}

// The topology trees are guarded by globalTopologyPath_lock, not by their
// own locks, which the analysis would have held for do_enqueue.
bool ResMgrDaemon::indexMachine(ResMgrMachine* m) NO_THREAD_SAFETY_ANALYSIS {
  // The order of these four numbers must match that of tables and kinds below, since one index
  // runs through all three. The caller holds globalTopologyPath_lock and the machine's lock. A
  // machine without any number is accepted and goes into no tree.
  int numbers[4] = {m->get_super_node(), m->get_super_segment(), m->get_shuffle_exchange_segment(),
                    m->get_sector()};
  bool any = numbers[0] != -1 || numbers[1] != -1 || numbers[2] != -1 || numbers[3] != -1;
  // Refused before the first insertion, so a machine with an incomplete position is not left in
  // some of the trees.
  if (any && numbers[0] == -1) return false;
  TopologyIndex* tables[4] = {&globalSuperNodePath, &globalSuperSegmentPath, &globalShuffleSegmentPath,
                              &globalSectorPath};
  static const char* const kinds[4] = {"supernode", "segment", "shuffle", "sector"};
  for (int i = 0; i < 4; ++i) {
    // Each number is filed on its own: {3,-1,-1,7} puts the machine into supernode tree 3 and
    // sector tree 7 and leaves the other two kinds alone.
    if (numbers[i] == -1) continue;
    auto& tree = (*tables[i])[numbers[i]];
    // The tree for a number is made when the first machine with that number arrives, and is keyed
    // by machine name.
    if (!tree) tree = std::make_unique<MachineTree>([](ResMgrMachine* x) { return string(x->name()); });
    // A failed enqueue is only logged; it does not make the machine count as bad for the callers.
    int added = tree->do_enqueue(m);
    dprintfx(0x4000000, "RES %s: ResMgrDaemon::reconfig: %s has been enqueued to BTreeManager (%s).\n",
             kinds[i], m->name(), added ? "OK" : "FAILED");
  }
  return true;
}

// Files the machines of the current configuration into the topology trees and tells the cluster
// whether topology scheduling is possible. A machine with numbers but no super node ends the
// process with status 1.
void ResMgrDaemon::indexTopology() {
  const char* fn = __PRETTY_FUNCTION__;
  std::vector<std::array<int, 4>> numbers;
  TracedLock g(globalTopologyPath_lock, TracedLock::WRITE, fn, __LINE__, "globalTopologyPath_lock");
  bool bad = false;
  for (Machine* m : Machine::snapshot("MachineSync")) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    // After a bad machine the loop still runs to its end, because the snapshot's references have
    // to be released for the remaining entries too.
    if (rm && rm->isCurrent() && !bad) {
      string label = string::format("lock for machine %s", rm->name());
      dprintfx(D_LOCKING, "%s: Requesting lock for machine %s.\n", fn, rm->name());
      // The machine's lock is taken inside the topology lock. reconfigMachines nests the two the
      // same way, and turning the order round in one place could deadlock.
      TracedLock g2(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      dprintfx(D_LOCKING, "%s: Acquired lock for machine %s.\n", fn, rm->name());
      numbers.push_back({rm->get_super_node(), rm->get_super_segment(), rm->get_shuffle_exchange_segment(),
                         rm->get_sector()});
      if (!indexMachine(rm)) bad = true;
      g2.release();
      dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, rm->name());
    }
    m->rel_ref("MachineSync");
  }
  g.release();
  if (bad) {
    dprintfx(D_ALWAYS, "config: The super node index for the resmgr machine is -1\n");
    ::exit(1);
  }
  // The answer is 0 or 1 here: a machine that would make it -1 has already been refused by
  // indexMachine, and the process has ended above.
  if (CvConfig::this_cluster) CvConfig::this_cluster->setTopologyScheduling(topologyScheduling(numbers));
}

void ResMgrDaemon::startThreads() {
  const char* fn = __PRETTY_FUNCTION__;
  // config may have returned early because the configuration database could not be used; then no
  // listener is opened and no up event is sent.
  if (shutdownRequested()) return;
  // Must exist before handleOpenReturn is called, which skips the release when the pointer is
  // null.
  listening_count = new Semaphore(0, 1, Semaphore::SEM_DEFAULT);
  dprintfx(
      D_LOCKING,
      "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  Current state is %s, %d "
      "shared locks\n",
      fn, 1, "Shared Lock", 1);
  // The port is kept because getMySchedulerRegistration hands it out. A negative value means
  // failure and is passed on as -1.
  listen_port_ = openStreamListener(netprocessStreamPort());
  handleOpenReturn(listen_port_ < 0 ? -1 : 0);
  // Goes on only once the listener has tried to open its socket.
  // listening_count is made held; handleOpenReturn releases it, and this
  // take waits for that.
  traced_lock_write(*listening_count, fn, __LINE__, "listening_count");
  traced_unlock(*listening_count, fn, __LINE__, "listening_count");
  auto* notice = new RESDnotifyTxOut();
  // Our own reference keeps the notice alive across the queueing, also when there is no master to
  // take it; it is given back right after.
  notice->get_ref(fn);
  if (!queueStreamMaster(notice)) dprintfx(D_ALWAYS, "%s: no master to notify on this machine.\n", fn);
  notice->rel_ref(fn);
  dprintfx(D_FULLDEBUG, "Send CVR_RESOURCE_MGR_UP_EVENT to all registered processes.\n");
  // The up event is queued after the attempt to listen, so that a process reacting to it does not
  // come before the port has been opened.
  SchedulerRegistrationsGuard registrationsHold(_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations.queueEvent(new ResourceManagerUpRmEvent);
}

// Releases the hold that listening_count was made with (a handover from
// the constructor of the semaphore).
void ResMgrDaemon::handleOpenReturn(int rc) NO_THREAD_SAFETY_ANALYSIS {
  if (listening_count) traced_unlock(*listening_count, __PRETTY_FUNCTION__, __LINE__, "listening_count");
  // A daemon that cannot listen tells whoever started it with a non-zero
  // status; every other shutdown ends with 0.
  if (rc != 0) shutdown(1);
}

// This member hides the library function of the same name inside the class. A plain exit(1) in a
// method would therefore ask for a shutdown and return, which is why the fatal paths here write
// ::exit.
void ResMgrDaemon::exit(int rc) {
  shutdown(rc);
}

// The three terminating signals all end in shutdown, so a second one arriving while the first is
// being handled does nothing more.
void ResMgrDaemon::handleSigterm() {
  dprintfx(D_ALWAYS, "Killed by SIGTERM\n");
  shutdown();
}

void ResMgrDaemon::handleSigquit() {
  dprintfx(D_ALWAYS, "Killed by SIGQUIT\n");
  shutdown();
}

void ResMgrDaemon::handleSigint() {
  dprintfx(D_ALWAYS, "Killed by SIGINT\n");
  shutdown();
}

void ResMgrDaemon::handleSighup() {
  dprintfx(D_ALWAYS, "Killed by SIGHUP\n");
  reconfig();
}

// Reads the configuration again with transactions and the queues held off, then brings machines
// and energy data into line with it. Machines to be taken down are first collected by
// reconfigMachines and dealt with by takeDownLeftMachines once the topology lock is free.
void ResMgrDaemon::reconfig() {
  const char* fn = __PRETTY_FUNCTION__;
  configLock.lockConfigWrite(fn);
  QueuesGuard queuesHold(*this, "ResMgrDaemon::reconfig");
  dprintfx(D_ALWAYS, "Re reading config file\n");
  init_params();
  if (shutdownRequested()) {
    queuesHold.release();
    configLock.unlockConfig(fn);
    return;
  }
  // Null means that energy awareness is off. A non-null vector belongs to this method until
  // reconfigEnergy takes it over and deletes it, so it must not be used after that call.
  Vector<datum>* rows = energy_->reread();
  std::vector<ResMgrMachine*> dropped, fenced;
  reconfigMachines(rows ? 1 : 0, dropped, fenced);
  bool startd_down = takeDownLeftMachines(dropped, fenced);
  reconfigEnergy(rows);
  // Gives back the references that reconfigMachines took for the two lists. A machine in both
  // lists has two, one released by each loop.
  for (ResMgrMachine* rm : dropped) rm->rel_ref(fn);
  for (ResMgrMachine* rm : fenced) rm->rel_ref(fn);
  dropped.clear();
  fenced.clear();
  queuesHold.release();
  configLock.unlockConfig(fn);
  // The central manager learns of it as of a report.
  if (startd_down) startdReported();
}

// Passes over the registered machines once, setting their energy awareness and filing them in the
// topology trees. It adds to dropped and fenced the machines whose daemons are to be taken down,
// each with a reference the caller must release.
void ResMgrDaemon::reconfigMachines(int energy_on, std::vector<ResMgrMachine*>& dropped,
                                    std::vector<ResMgrMachine*>& fenced) {
  const char* fn = __PRETTY_FUNCTION__;
  CvCluster* c = CvConfig::this_cluster;
  bool authenticate = c && c->get_machine_authenticate();
  TracedLock g(globalTopologyPath_lock, TracedLock::WRITE, fn, __LINE__, "globalTopologyPath_lock");
  std::vector<Machine*> all = Machine::snapshot("MachineSync");
  bool bad = false;
  for (Machine* m : all) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm && !bad) {
      string label = string::format("lock for machine %s", rm->name());
      dprintfx(D_LOCKING, "%s: Requesting lock for machine %s.\n", fn, rm->name());
      TracedLock g2(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      dprintfx(D_LOCKING, "%s: Acquired lock for machine %s.\n", fn, rm->name());
      ResMgrEnergy::handle_mach_energy_aware(rm, energy_on);
      // With machine authentication on, a machine that has been in contact but is not part of the
      // current configuration is dropped. Clearing CONTACTED keeps the next reconfiguration from
      // collecting it again unless the flag has been set anew.
      if (authenticate && (rm->flags() & ResMgrMachine::CONTACTED) && !rm->isCurrent()) {
        rm->clearFlag(ResMgrMachine::CONTACTED);
        rm->get_ref(fn);
        dropped.push_back(rm);
      }
      // Independent of the test above, so one machine can end up in both lists, with a reference
      // for each.
      if (rm->get_schedd_fenced()) {
        rm->get_ref(fn);
        fenced.push_back(rm);
      }
      if (!indexMachine(rm)) bad = true;
      g2.release();
      dprintfx(D_LOCKING, "%s: Released lock for machine %s.\n", fn, rm->name());
    }
    m->rel_ref("MachineSync");
  }
  g.release();
  if (bad) {
    dprintfx(D_ALWAYS, "reconfig: The super node index for the resmgr machine is -1\n");
    ::exit(1);
  }
}

// Takes down both daemons of dropped machines but only the scheduling daemon of fenced ones. The
// answer is true only if an execution daemon went down, since that is what reconfig reports
// onward.
bool ResMgrDaemon::takeDownLeftMachines(const std::vector<ResMgrMachine*>& dropped,
                                        const std::vector<ResMgrMachine*>& fenced) {
  const char* fn = __PRETTY_FUNCTION__;
  bool startd_down = false;
  for (ResMgrMachine* rm : dropped) {
    string label = string::format("lock for machine %s", rm->name());
    TracedLock g(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    // The flags are looked at under the exclusive lock, because the machine was unlocked after it
    // was collected and its state may have changed since.
    if (rm->flags() & ResMgrMachine::STARTD_UP) {
      rm->startd_down();
      startd_down = true;
    }
    if (rm->flags() & ResMgrMachine::CONNECTED) rm->schedd_down();
  }
  for (ResMgrMachine* rm : fenced) {
    if (!(rm->flags() & ResMgrMachine::SCHEDD_UP)) continue;
    string label = string::format("lock for machine %s", rm->name());
    TracedLock g(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    rm->schedd_down();
  }
  return startd_down;
}

// Takes ownership of rows; null stands for awareness off. The cluster is written and the
// information forwarded only if the switch or the coefficients differ from what the cluster holds.
void ResMgrDaemon::reconfigEnergy(Vector<datum>* rows) {
  CvCluster* c = CvConfig::this_cluster;
  int on = rows ? 1 : 0;
  bool changed = false;
  if (c) {
    bool flag_changed = c->get_energy_aware_enabled() != on;
    // New coefficients reach the cluster (and the central manager) also
    // when awareness stays on: a set that is kept would go on being served
    // after the database changed.
    bool set_changed = rows ? !ResMgrEnergy::same_coefficients(*rows, *c) : !c->get_energy_coeffs().empty();
    // With awareness off before and after and no coefficients kept, both tests are false and
    // nothing is forwarded. If it is off but an old set is still there, the second test is true
    // and the set is emptied.
    changed = flag_changed || set_changed;
    if (changed) {
      c->set_energy_aware_enabled(on);
      if (rows)
        c->set_energy_coeffs(*rows);
      else
        c->set_energy_coeffs(std::vector<EnergyCoefficientRow>());
      energy_->forwardEnergyAwareInfo();
    }
  }
  dprintfx(D_FULLDEBUG, "%s: energy aware %d with %d coefficient rows, %s.\n", __PRETTY_FUNCTION__, on,
           rows ? rows->size() : 0, changed ? "changed" : "unchanged");
  // Comes last because the log line above still reads the number of rows.
  if (rows) {
    ResMgrEnergy::clear_coefficients(*rows);
    delete rows;
  }
}

// The down event is queued first, then the timers are stopped, and the main wait is ended at the
// very end. Callable from several places; only the first call has an effect.
void ResMgrDaemon::shutdown(int rc) {
  const char* fn = __PRETTY_FUNCTION__;
  {
    static std::atomic<bool> once{false};
    // exchange answers the previous value, so exactly one caller sees false and goes on. Its rc
    // becomes the exit status; a later call with another status returns here and changes nothing.
    if (once.exchange(true)) return;
  }
  dprintfx(D_FULLDEBUG, "Send CVR_RESOURCE_MGR_DOWN_EVENT to all registered processes.\n");
  SchedulerRegistrationsGuard registrationsHold(_scheduler_registrations, "scheduler_registrations", fn);
  _scheduler_registrations.queueEvent(new ResourceManagerDownRmEvent);
  registrationsHold.release();
  if (monitor_thread) {
    // The period is set to 0 before the wait, so that no new pass is started while a running one
    // is waited for.
    monitor_thread->update_interval(0);
    monitor_thread->wait_till_inactive();
  }
  energy_->stopTimer();
  if (RASModule* ras = RASModule::getDefRASModule()) ras->finalize();
  wakeUpListenSockets();
  // The main wait ends and the process leaves with status rc. Last: from
  // here on main may be ending the process under this thread.
  requestShutdown(rc);
}

// The label is built the same way in unlockQueues. Pass both the same caller, so that the take and
// the release can be matched in the lock trace.
void ResMgrDaemon::lockQueues(const char* caller) {
  string label = string::format("Queues lock in %s", caller);
  traced_lock_write(Queues, caller, __LINE__, label.c_str());
}

void ResMgrDaemon::unlockQueues(const char* caller) {
  string label = string::format("Queues lock in %s", caller);
  traced_unlock(Queues, caller, __LINE__, label.c_str());
}

// Answers a new registration carrying one reference, which the caller must release. The port is
// the one stored by startThreads, so the result is meaningful only after the listener has been
// opened.
SchedulerRegistration* ResMgrDaemon::getMySchedulerRegistration() {
  auto* r = SchedulerRegistration::createNew();
  r->get_ref(__PRETTY_FUNCTION__);
  r->set_scheduler_hostname(local_host_name());
  r->set_scheduler_port(listen_port_);
  return r;
}

// Supplies the wall clock; the overload below takes the time as an argument, so that the whole
// pass compares against a single moment.
int ResMgrDaemon::monitor_machines(int update_interval) {
  return monitor_machines(update_interval, static_cast<int>(time(nullptr)));
}

// Works in two phases: silent machines are collected under shared locks, then each is tested again
// under its exclusive lock before it is taken down. Answers how many machines were taken down,
// including those reported by this_region_manager_down.
int ResMgrDaemon::monitor_machines(int update_interval, int current_time) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", update_interval);
  CvCluster* cluster = CvConfig::this_cluster;
  bool using_regmgr = false;
  if (cluster) {
    std::vector<CvRegion*> regions = cluster->regionList();
    // Only whether there are regions matters here, but the list comes with a reference on each
    // region that has to be given back.
    using_regmgr = !regions.empty();
    for (CvRegion* r : regions) r->rel_ref(fn);
  }
  // Differences in signed 32-bit seconds; strict: exactly one interval of
  // silence is not yet a time-out.
  auto older = [&](int stamp) { return static_cast<int32_t>(current_time - stamp) > update_interval; };
  // With an interval of 300 and a current time of 1000, a stamp of 700 is 300 old and still in
  // time, while 699 is 301 old and silent. A stamp ahead of the current time gives a negative
  // difference and counts as fresh.
  auto silent = [&](ResMgrMachine* m) { return older(m->get_time_stamp()); };
  // With regions the execution daemons are timed out through their region
  // manager, whose forwarding renews their stamps only while it lives.
  const unsigned watched = ResMgrMachine::CONNECTED | (using_regmgr ? 0u : ResMgrMachine::STARTD_UP);
  // A machine can be in both lists: its daemons and its role as region manager are judged by
  // separate stamps.
  std::vector<ResMgrMachine*> mach_list, down_regmgr_mach_list;
  for (Machine* m : Machine::snapshot(fn)) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm && rm->isCurrent()) {
      string label = string::format("lock for machine %s", rm->name());
      TracedLock g(rm->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
      dprintfx(D_FULLDEBUG, "DEBUG resd_machine %s current time - time_stamp %d, update %d \n", rm->name(),
               static_cast<int>(current_time - rm->get_time_stamp()), update_interval);
      // Silence alone is not enough: a machine none of whose watched daemons is up has nothing to
      // take down and is not collected.
      bool candidate = silent(rm) && (rm->flags() & watched);
      bool regmgr_down = using_regmgr && (rm->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER) &&
                         older(rm->get_regmgr_time_stamp());
      g.release();
      // Each working list holds its own reference, released after the pass.
      if (candidate) {
        rm->get_ref(fn);
        mach_list.push_back(rm);
      }
      if (regmgr_down) {
        rm->get_ref(fn);
        down_regmgr_mach_list.push_back(rm);
      }
    }
    m->rel_ref(fn);
  }
  // A quiet pass ends here without having taken the Queues lock. Both lists are empty, so there
  // are no references left to release.
  if (mach_list.empty() && down_regmgr_mach_list.empty()) return 0;
  int down = 0;
  bool startd_down = false;
  // Taken before the machine locks that follow, in the same order as in reconfig.
  QueuesGuard queuesHold(*this, "monitor_machines");
  for (ResMgrMachine* rm : mach_list) {
    string label = string::format("lock for machine %s", rm->name());
    TracedLock g2(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    // Looked at again: a report or a shutdown may have come in between. Both
    // daemons share the stamp, which schedd_down renews, so it is read once.
    bool old = silent(rm);
    bool changed = false;
    if ((rm->flags() & ResMgrMachine::CONNECTED) && old) {
      rm->schedd_down();
      changed = true;
    }
    if (!using_regmgr && (rm->flags() & ResMgrMachine::STARTD_UP) && old) {
      rm->startd_down();
      changed = true;
      startd_down = true;
    }
    g2.release();
    // Adds 1 for the machine, not for the daemon: one that loses both its scheduling and its
    // execution daemon still counts once.
    down += changed;
  }
  int regmgrs_down = 0;
  for (ResMgrMachine* rm : down_regmgr_mach_list) {
    string label = string::format("lock for machine %s", rm->name());
    TracedLock r(rm->recordLock(), TracedLock::READ, fn, __LINE__, label.c_str());
    // The region's name is copied under the shared lock, which is then released, so that the
    // cluster is asked for the region with no machine lock held.
    string region_name = rm->getMyRegion();
    r.release();
    auto region = Ref<CvRegion>::adopt(cluster ? cluster->getRegion(region_name) : nullptr, fn);
    // Looked at again, as above: an announcement (189) or a sign of life
    // between the collection and now keeps the region manager active. The
    // role and the region's manager are taken off under the machine's lock
    // (the region's lock is a leaf), so an announcement either came first
    // and is seen here or comes after and sets both again.
    TracedLock g2(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    // Leaving the turn here gives the lock back through the guard; the list's reference is
    // released with the others after the loop.
    if (!(rm->flags() & ResMgrMachine::ACTIVE_REGION_MANAGER) || !older(rm->get_regmgr_time_stamp())) continue;
    rm->clearFlag(ResMgrMachine::ACTIVE_REGION_MANAGER);
    // RegionAdapters::markRegionDown compares with exactly this text to find regions without a
    // manager, so the two must be changed together.
    if (region) region->set_activeRegMgr(string("None"));
    g2.release();
    ++regmgrs_down;
    // Called only after the machine's lock has been released. The count it answers goes into the
    // result, and a count above 0 also makes the central manager be told.
    int machines = rm->this_region_manager_down();
    down += machines;
    startd_down |= machines > 0;
    if (!region)
      dprintfx(D_ALWAYS, "%s: Cannot find region data for region '%s'. Ignored!\n", fn, region_name.c_str());
  }
  // Everything after this runs without the Queues lock. The machine locks are free as well, which
  // markRegionDown requires.
  queuesHold.release();
  for (ResMgrMachine* rm : mach_list) rm->rel_ref(fn);
  for (ResMgrMachine* rm : down_regmgr_mach_list) rm->rel_ref(fn);
  // Done once after all region managers have been handled, not once for each. markRegionDown goes
  // by the name "None", so it also answers machines of regions that had no manager before this
  // pass.
  if (regmgrs_down > 0) {
    std::vector<ResMgrMachine*> machine_update_adapter_list =
        RegionAdapters::markRegionDown(RegionAdapters::family());
    for (ResMgrMachine* rm : machine_update_adapter_list) {
      // The machine came back with a reference for this loop, which is released once its adapters
      // have been announced.
      ResMgrMachine::announceAdapters(rm);
      rm->rel_ref(fn);
    }
  }
  // The central manager learns of it as of a report: its places for steps
  // on the machine are gone.
  if (startd_down) startdReported();
  return down;
}

// Records m once, however often it is called: a machine already in the list is found by its
// pointer and the method returns, the guard releasing the lock.
void ResMgrDaemon::region_manager_update(ResMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock g(active_region_manager_list_lock, TracedLock::WRITE, fn, __LINE__,
               "active_region_manager_list_lock");
  for (ResMgrMachine* known : active_region_manager_list)
    if (known == m) return;
  // The list keeps its own reference, which the destructor gives back.
  m->get_ref(fn);
  active_region_manager_list.push_back(m);
}

// Counts the machines recorded by region_manager_update; the ACTIVE_REGION_MANAGER flag is not
// consulted.
int ResMgrDaemon::activeRegionManagerCount() {
  TracedLock g(active_region_manager_list_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__,
               "active_region_manager_list_lock");
  return static_cast<int>(active_region_manager_list.size());
}
