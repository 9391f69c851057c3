// RegMgrDaemon is the region manager Corva_region_mgr: one object per
// process, reached by its timers and transactions through
// RegMgrDaemon::theRegMgr (set by the constructor). The framework's
// NetProcess::main drives it through its hooks: initialize (command line,
// command table), config (parameters and the start banner), set_sigs,
// startThreads (the stream and unix listeners, then the start-up notices).
//
// Notices: 189 to the master of this machine, then the region notice (189)
// and the sign of life (208) to the resource manager, at start, after every
// SIGHUP and, the last two, when the master names a new resource manager
// (193). The region update timer sends a 208 every SCHEDD_INTERVAL seconds
// (60 when below 1). After a region notice to a resource manager that
// serves it, the energy coefficients are downloaded (249) into the energy
// relay, which answers the execution daemons' 249 (RegionEnergyRelay).
//
// Execution daemons: the region's execution daemons send their updates (20)
// and orderly ends (27) here (RegMgrMachine); what changed goes to the
// resource manager in one forward (228) after a quiet tick of the one-second
// forwarding timer, and the machine monitor declares down, with a RAS record
// in RegionMgr.RAS, a daemon silent for longer than the machine update
// interval.
//
// Adapter heartbeats: the status tree of the region's monitored interfaces
// and their subnet counts (adapterStatus(), subnets()); SIGUSR2 and every
// reread dump them, and a new resource manager (193) resets every record's
// heartbeat status.
//
// Lock order: the Configuration lock before any other; the machine table's
// lock (a snapshot) before a machine's record lock; CvMachineGroupSync
// before a group's lock before a machine's record lock; a machine's record
// lock before the adapter status tree's lock before an adapter record's lock
// before the subnet counts' lock (the innermost). The Configuration
// lock is held shared by every transaction thread and taken exclusive by
// config, reconfig and the new resource manager's notice (193, which trades
// its shared hold). The unix path's lock is a leaf: nothing is taken under
// it. The energy relay's lock is a leaf as well.
// SIGTERM, SIGINT and SIGQUIT end the process with status 0; a listener that
// cannot open its socket ends it with 1.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "RegionEnergyRelay.h"
#include "fwork/CvNetProcess.h"
#include "fwork/RASModuleTimer.h"
#include "util/String.h"

class AdapterStatusTree;
class CvRegion;
class ForwardStartdUpdateTimer;
class MonitorMachines;
class RegionUpdateTimer;
class SubnetCounts;

class RegMgrDaemon : public CvNetProcess {
 public:
  RegMgrDaemon();
  ~RegMgrDaemon() override;

  static RegMgrDaemon* theRegMgr;

  // Process hooks.
  void initialize(int argc, char** argv) override;
  void config() override;
  void startThreads() override;
  void exit(int rc) override;
  const char* myName() override { return "Corva_region_mgr"; }
  const char* myDebugName() override { return "regm_debug"; }
  const char* netprocessService() override { return "RegionalManagerService"; }
  // REGION_MGR_STREAM_PORT; 9680 without a cluster.
  int netprocessStreamPort() override;
  int netprocessDgramPort() override { return 0; }
  // The communication directory's "regional_mgr_unix_stream", fixed at the
  // first call that finds a communication directory (empty before: no unix
  // listener).
  const char* netprocessUnixPath() override;
  void form_logfilename(string& name) override;
  string get_debugflags() override;
  int get_max_log_size() override;
  int get_trunc_on_open() override;
  void do_init_params() override;
  int transactionOrigin() override { return 11; }

  void handleSigquit() override;
  void handleSigint() override;
  void handleSigterm() override;
  void handleSighup() override;
  // The dump frame: the settings, the adapter status tree and the subnet
  // counts between two banner lines.
  void handleSigusr2() override;

  // Ordered shutdown; ends the process with status rc (0 but for a
  // listener that could not open its socket).
  void shutdown(int rc = 0);
  // Re-reads the configuration (SIGHUP) and sends the three notices again;
  // the daemon goes on serving. REQUIRES: no Configuration lock held.
  void reconfig();
  // Logs the daemon's settings (debug categories 0x120000). REQUIRES: the
  // Configuration lock held, shared or exclusive (the values are the
  // cluster's, which a reread refills).
  void printConfig();

  // Queues the three notices, in this order: 189 to the master of this
  // machine, 189 with this machine's region and 208 to the resource manager.
  // REQUIRES: the Configuration lock held, shared or exclusive (the region
  // is read from the configuration).
  void queueNotices();
  // Queues the region notice (189) and the sign of life (208) to the
  // resource manager. REQUIRES: as queueNotices.
  void queueResourceManagerNotices();
  // Queues a sign of life (208) to the resource manager; any thread, no
  // lock needed (the manager queues guard themselves).
  void updateRegionInfo();

  // The periods the configuration gives, in milliseconds: the machine
  // update interval (300 s when below 1) and SCHEDD_INTERVAL (60 s when
  // below 1).
  static int machineUpdateIntervalMs(int seconds);
  static int regionUpdateIntervalMs(int seconds);

  // The name of this machine's region as the configuration gives it (empty
  // when none). REQUIRES: as queueNotices.
  static string regionName();

  // Execution-daemon updates and their forwarding. Any thread, no lock
  // needed. An update was applied (or its machine part failed): a forward
  // is due and the current tick is not quiet; full_adapter_list wakes the
  // machine monitor and the forwarding timer.
  void startdUpdated(bool full_adapter_list);
  // A forward is due without holding it back (an orderly end, a down
  // declaration); wake runs the forwarding timer now.
  void updateDue(bool wake);
  // One run of the forwarding timer.
  void forwardTick();
  // Queues one forward (228) to the resource manager. REQUIRES: no
  // Configuration lock held (the region is read under a hold of its own).
  void forwardStartdUpdateInfo();
  // Marks every machine of every group changed (a failed forward).
  // REQUIRES: no group or machine lock held.
  void refreshStartdInfo();
  // Declares down every available execution daemon of a machine of the
  // configuration silent for more than interval seconds at now; answers how
  // many went down. REQUIRES: no machine lock held.
  int monitor_machines(int interval);
  int monitor_machines(int interval, int now);

  // _need_update: a forward is waiting; _can_update: a tick of the
  // forwarding timer passed without a new update.
  std::atomic<int> _need_update{0};
  std::atomic<int> _can_update{0};

  // This machine's region of the cluster's region list, with one reference
  // for the caller; null (logged) when the machine names no region or the
  // configuration defines none of that name.
  static CvRegion* myRegion();
  // myRegion with this daemon's adapter heartbeat interval and retries (the
  // cluster's settings) stored in it, as the region notice carries it.
  static CvRegion* announcedRegion();

  // The adapter status tree and the subnet counts; they live as long as
  // the daemon and guard themselves.
  AdapterStatusTree& adapterStatus() { return *adapter_status_; }
  SubnetCounts& subnets() { return *subnet_counts_; }
  // The node energy coefficients relayed to the region's execution daemons;
  // a handle of the caller's own. Any thread.
  Ref<RegionEnergyRelay> energyRelay() const { return energy_relay_; }

 private:
  void dumpHeartbeatState();
  std::unique_ptr<SubnetCounts> subnet_counts_;
  std::unique_ptr<AdapterStatusTree> adapter_status_;
  Ref<RegionEnergyRelay> energy_relay_;
  std::atomic<bool> shutting_down_{false};
  std::mutex path_lock_;
  // Orders the timers' start against shutdown's stop: a timer armed
  // after the stop would run on a daemon that is going.
  std::mutex timer_lock_;
  void armUpdateTimer();
  string regional_mgr_unix_stream_path;
  std::unique_ptr<RegionUpdateTimer> update_timer;
  std::unique_ptr<MonitorMachines> monitor_thread;
  std::unique_ptr<ForwardStartdUpdateTimer> forward_startd_update_thread;
  // The region update period of the last parameter read, and whether the
  // start-up notices are queued (the timer runs only from then on). Written
  // by the parameter reads under the Configuration lock held exclusive and
  // by startThreads under a shared hold (no other holder touches them).
  int region_update_ms_ = 60000;
  bool notices_queued_ = false;
  RASModuleTimer _ras_timer;
};
