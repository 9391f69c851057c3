// ResMgrDaemon is the resource manager Corva_resource_mgr: one object per
// process, reached everywhere through ResMgrDaemon::theResMgr (set by the
// constructor). The framework's NetProcess::main drives it through its hooks:
// initialize (command line, command table), config (parameters, spool, the
// two spool stores, the start banner), set_sigs, startThreads (the listener,
// the notice to this machine's master, the up event).
//
// It keeps the cluster's jobs and steps as the scheduling daemons' job
// events report them (jobpath, global_steppath), one ResMgrMachine per
// machine (the framework's machine registry), the job-key ranges of the
// scheduling daemons (_job_key_set_manager) and the external schedulers'
// registrations (_scheduler_registrations). Its energy component (energy(),
// ResMgrEnergy) keeps the cluster's energy data in the configuration
// database and runs the stale energy-tag timer.
//
// Lock order where several are held: the Configuration lock, Queues, a
// region manager's "machine_list_of_this_region_lock", a machine's lock
// ("lock for machine %s"), then "scheduler_registrations" or
// forward_version_startd_list_lock; active_region_manager_list_lock alone;
// CvMachineGroupSync before a machine group's lock before a member
// machine's lock. The status queries'
// consolidation (ClusterConsolidation) holds CvMachineGroupSync shared
// (QUERY_ALL of the machine-group query), collects the members under the
// group's lock shared, releases it, takes each machine's lock shared alone
// and takes the group's lock exclusive only after every machine lock is
// released. The cluster's "cluster status" lock (CvCluster::status_lock) is
// a leaf: taken after the machine locks are released, and nothing is taken
// under it (the status's machines are private copies, routed without a
// machine lock);
// a job's lock before its step's lock before the step tree's lock; the job
// tree's and the step tree's locks are never held together;
// "job_key_set_manager" ("job_keys") is held alone; the job record cache's
// mutex is taken under any of them and nothing is taken under it. A
// region's lock is a leaf: the time-out check takes it under a region
// manager's machine lock.
// Job table operations answer 0 when done and a negative value when not;
// each one that files, changes or removes a job tells job_records.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "fwork/CvNetProcess.h"
#include "job/Job.h"
#include "job/Step.h"
#include "thread/BTreeManager.h"
#include "JobKeySetManager.h"
#include "JobRecordCache.h"
#include "rmdSchedulerRegistrationManager.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"
#include "util/String.h"

class ForwardStartdUpdateTimer;
class ResMgrEnergy;
class JobStateChangeRmEvent;
class MonitorMachines;
class ResMgrMachine;
class SchedulerRegistration;

class ResMgrDaemon : public CvNetProcess {
 public:
  ResMgrDaemon();
  ~ResMgrDaemon() override;

  static ResMgrDaemon* theResMgr;

  // Process hooks.
  void initialize(int argc, char** argv) override;
  void config() override;
  void startThreads() override;
  void handleOpenReturn(int rc) override;
  void exit(int rc) override;
  const char* myName() override { return "Corva_resource_mgr"; }
  const char* myDebugName() override { return "resd_debug"; }
  const char* netprocessService() override { return "ResourceManagerService"; }
  // RESOURCE_MANAGER_STREAM_PORT; 9618 without a cluster.
  int netprocessStreamPort() override;
  int netprocessDgramPort() override { return 0; }
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  int get_max_log_size() override;
  int get_trunc_on_open() override;
  void do_init_params() override;
  int transactionOrigin() override { return 12; }

  void handleSigquit() override;
  void handleSigint() override;
  void handleSigterm() override;
  void handleSighup() override;

  // Ordered shutdown; ends the process with status rc (0 but for a
  // listener that could not open its socket).
  void shutdown(int rc = 0);
  // Re-reads the configuration (SIGHUP); the daemon goes on serving.
  void reconfig();

  void lockQueues(const char* caller) ACQUIRE(Queues);
  void unlockQueues(const char* caller) RELEASE(Queues);

  // The resource manager's own registration (this host, its listener's
  // port, empty id); one reference for the caller.
  SchedulerRegistration* getMySchedulerRegistration();

  // Job table.
  int addJob(Job* job);
  int deleteJob(string& job_id);
  int updateJob(Job* new_job);
  int updateStep(Step* new_step);
  int changeStepState(const JobStateChangeRmEvent& e);
  int changeJobMgr(string& job_id, string& new_jobmgr);

  // The topology-scheduling flag an indexing pass over machines with these
  // numbers sets: on when any machine has any of its four numbers set.
  // Answers -1 when a machine has numbers but no super-node number.
  static int topologyScheduling(const std::vector<std::array<int, 4>>& numbers);

  // One pass of the machine monitor at `now` (seconds): a machine whose
  // time stamp is more than update_interval seconds old has its scheduling
  // daemon (when in contact) and, when the cluster has no regions, its
  // execution daemon (when up) taken down, under Queues and then the
  // machine's lock. With regions an active region manager whose sign of
  // life is more than an interval old is taken down instead, with every
  // machine it reported (ResMgrMachine::this_region_manager_down); its
  // region's active region manager becomes "None", and the adapters of the
  // machines of such regions are marked HB_REGION_DOWN and announced
  // (RegionAdapters). A silence of exactly one interval is not yet a
  // time-out. A pass with nothing silent takes no Queues lock. Answers the
  // number of machines whose daemons were taken down.
  int monitor_machines(int update_interval, int now);
  int monitor_machines(int update_interval);

  // The machine walk of a reconfiguration, in name order: each machine's
  // energy-aware state and its topology index entries; fills dropped with
  // the machines that left the configuration while machine authentication
  // is on and that had spoken to this daemon (their contacted bit is
  // cleared, so a later walk leaves them alone), and fenced with those
  // whose scheduling daemon is fenced, each with one reference for the
  // caller. REQUIRES: Queues held, no machine lock held. A machine with
  // topology numbers but no super-node number ends the process.
  void reconfigMachines(int energy_on, std::vector<ResMgrMachine*>& dropped,
                        std::vector<ResMgrMachine*>& fenced);
  // Takes down the daemons of the dropped machines (the execution daemon
  // when up, the scheduling daemon when connected) and the scheduling
  // daemon of each fenced machine whose scheduling daemon is up, one
  // machine lock at a time. Answers whether an execution daemon went down.
  // REQUIRES: Queues held.
  bool takeDownLeftMachines(const std::vector<ResMgrMachine*>& dropped,
                            const std::vector<ResMgrMachine*>& fenced);
  // The reconfiguration's energy step: installs the coefficients read
  // (null: none, energy awareness off) and tells the central manager when
  // the cluster's flag or its set changed; nothing changes and nothing is
  // sent when neither did. Frees the rows. REQUIRES: the Configuration lock
  // held exclusive.
  void reconfigEnergy(Vector<datum>* rows);
  // The cluster's energy data in the configuration database (never null).
  ResMgrEnergy& energy() { return *energy_; }
  rmdSchedulerRegistrationManager& registrations() { return _scheduler_registrations; }
  JobKeySetManager& jobKeySets() { return _job_key_set_manager; }
  int listenPort() const { return listen_port_; }

  // Topology index: per topology number, the machines with that number in
  // name order (each tree holds a reference on its machines). Trees are made
  // on first sight and kept; machines are only ever added. Guarded by
  // globalTopologyPath_lock.
  using MachineTree = BTreeManager<ResMgrMachine, string>;
  using TopologyIndex = std::map<int, std::unique_ptr<MachineTree>>;
  TopologyIndex globalSuperNodePath;
  TopologyIndex globalSuperSegmentPath;
  TopologyIndex globalShuffleSegmentPath;
  TopologyIndex globalSectorPath;
  Semaphore globalTopologyPath_lock;
  // Indexes one machine by its four numbers. REQUIRES: the machine's lock
  // held. Answers false when the machine has numbers but no super-node
  // number (nothing is indexed then).
  bool indexMachine(ResMgrMachine* m) REQUIRES(globalTopologyPath_lock);

  // Forwarding of execution-daemon changes (ResMgrDaemonForward.cpp): the
  // scheduling daemons get the protocol versions of the execution daemons,
  // the central manager the machine groups with their machines' changed
  // data, both as ForwardStartdInfoTransaction 228, at most once a second
  // after reports (forward_startd_update_thread, _need_update, _can_update).
  // Appends m (one reference held) to the machines whose version is to be
  // forwarded; under forward_version_startd_list_lock.
  void add_startd_node(ResMgrMachine* m);
  // Appends m (one reference held) to the region managers that have
  // forwarded reports, unless it is there already; under
  // active_region_manager_list_lock, which is taken alone.
  void region_manager_update(ResMgrMachine* m);
  // How many region managers that list holds (tests).
  int activeRegionManagerCount();
  // What an accepted execution-daemon report asks of the forwarding: when a
  // central manager is named that speaks 220 or later, a forwarding is due
  // and the timer is woken. A shutdown only marks it due (shutdown 1). Also
  // called when an execution daemon is found down, outside machine locks.
  void startdReported(bool shutdown = false);
  void forwardStartdUpdateInfo();
  // Sends the version lists to the scheduling daemons of schedd_list (every
  // running one when it is empty): startd_flag 1 those of the machines
  // added since the last forwarding, 0 those of every machine whose
  // execution daemon is up. Answers the number of transactions queued.
  int forwardStartdUpdateInfoToSchedd(std::vector<ResMgrMachine*>& schedd_list, int startd_flag);
  // Appends (with one reference each, released by the caller) the machines
  // whose scheduling daemon is up (schedd_host nonzero), or those of the
  // configuration that run a public scheduling daemon (schedd_runs_here and
  // schedd_public) in state scheddRunning.
  static void get_active_schedds(std::vector<ResMgrMachine*>& list, int schedd_host);
  // Marks every machine of every machine group changed.
  void refreshStartdInfo();
  // The central manager's host when one is named and it is not known to
  // speak below CV_VERSION_STARTD_FORWARDING (the framework's queues do not
  // learn the version it answers, so an unknown one counts as this build's);
  // empty otherwise.
  string forwardingCentralManager();
  // Pending-version machines (tests).
  int pendingStartdVersions();
  std::atomic<int> _need_update{0};
  std::atomic<int> _can_update{0};
  // When _need_update was last set from 0 (ForwardStartdUpdateTimer::nowMs).
  std::atomic<long long> _update_due_ms{0};
  // Sets _need_update, noting the time when it was not set before.
  void markUpdateDue();
  ForwardStartdUpdateTimer* forward_startd_update_thread = nullptr;

  BTreeManager<Step, string> global_steppath;
  BTreeManager<Job, string> jobpath;
  // The listing's records of the jobs of jobpath.
  JobRecordCache job_records;
  Semaphore Queues;

 private:
  void indexTopology();

  Semaphore* listening_count = nullptr;
  // The machine monitor; made on the first parameter read, stopped by
  // shutdown and the destructor.
  MonitorMachines* monitor_thread = nullptr;
  std::unique_ptr<ResMgrEnergy> energy_;
  rmdSchedulerRegistrationManager _scheduler_registrations;
  JobKeySetManager _job_key_set_manager;
  int listen_port_ = 0;
  std::vector<ResMgrMachine*> forward_version_startd_list GUARDED_BY(forward_version_startd_list_lock);
  Semaphore forward_version_startd_list_lock{1, 0, Semaphore::SEM_DEFAULT};
  std::vector<ResMgrMachine*> active_region_manager_list GUARDED_BY(active_region_manager_list_lock);
  Semaphore active_region_manager_list_lock{1, 0, Semaphore::SEM_DEFAULT};
};
