/*
 * Runs the region manager: execution daemons report through the handlers registered in initialize,
 * and their changes are passed on to the resource manager. config reads the parameters before
 * transactions run; startThreads then opens the listeners, queues the notices and arms the update
 * timer. Reports and down declarations set _need_update, which forwardTick turns into a queued
 * forward. The update, monitor and forwarding timers are started or woken only under timer_lock_
 * after a test of shutting_down_, which shutdown and the destructor set under the same lock, so
 * none is started again once stopping has begun.
 */
#include "RegMgrDaemon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "AdapterStatusTree.h"
#include "ForwardStartdInfoOutboundTransaction.h"
#include "ForwardStartdUpdateTimer.h"
#include "GetEnergyCoEfficientsCommand.h"
#include "MonitorMachines.h"
#include "RESDnotifyInboundTransaction.h"
#include "RegMgrInfoOutboundTransAction.h"
#include "RegMgrMachine.h"
#include "RegMgrNotifyOutboundTransAction.h"
#include "RegMgrnotifyRESDOutboundTransaction.h"
#include "RegionUpdateTimer.h"
#include "StartdInfoInboundTransaction.h"
#include "StartdShutdownCommand.h"
#include "SubnetCounts.h"
#include "config/CvCluster.h"
#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "config/CvRegion.h"
#include "config/MachineGroupForward.h"
#include "fwork/AllCommands.h"
#include "fwork/ClusterRASLog.h"
#include "fwork/CommandDriver.h"
#include "fwork/ConfigHold.h"
#include "fwork/RASModule.h"
#include "net/LocalHost.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

RegMgrDaemon* RegMgrDaemon::theRegMgr = nullptr;

// The adapter status tree is built on *subnet_counts_, so subnet_counts_ must stay declared ahead
// of it in the class: members are initialised in declaration order, whatever the order written
// here.
RegMgrDaemon::RegMgrDaemon()
    : subnet_counts_(std::make_unique<SubnetCounts>()),
      adapter_status_(std::make_unique<AdapterStatusTree>(*subnet_counts_)),
      energy_relay_(new RegionEnergyRelay, "RegMgrDaemon"),
      update_timer(std::make_unique<RegionUpdateTimer>(this)),
      monitor_thread(std::make_unique<MonitorMachines>(this)),
      forward_startd_update_thread(std::make_unique<ForwardStartdUpdateTimer>(this)) {
  theRegMgr = this;
  // monitor_machines and the inbound handlers cast Machine records to RegMgrMachine, so the
  // factory has to be in place before the records they work on are made.
  Machine::setFactory(RegMgrMachine::allocRegMgrMachine);
}

RegMgrDaemon::~RegMgrDaemon() {
  {
    // A report still being taken wakes no timer once they start to go.
    std::lock_guard<std::mutex> g(timer_lock_);
    shutting_down_ = true;
  }
  // A timer's run may still use the daemon.
  update_timer.reset();
  monitor_thread.reset();
  forward_startd_update_thread.reset();
  _ras_timer.update_interval(0);
  _ras_timer.wait_till_inactive();
  closeListeners();
  stopConnections(30000);
  // Handlers test theRegMgr for null before they use the daemon; the pointer is cleared only if it
  // still names this object.
  if (theRegMgr == this) theRegMgr = nullptr;
}

void RegMgrDaemon::initialize(int argc, char** argv) {
  if (!parseDaemonArgs(argc, argv)) ::exit(1);
  CvNetProcess::initialize(argc, argv);
  // Numbers are registered as their handlers are built; those without one
  // are not served.
  commandTable->initCmd(StartdInfoTransaction, "StartdInfo",
                        CommandDriver<StartdInfoInboundTransaction>::run);
  commandTable->initCmd(StartdShutdownCmd, "StartdShutdown", CommandDriver<StartdShutdownCommand>::run);
  commandTable->initCmd(RESDnotifyCmd, "RESDnotify", CommandDriver<RESDnotifyInboundTransaction>::run);
  commandTable->initCmd(GetEnergyCoEfficientsCmd, "GetNodeCoEfficients",
                        CommandDriver<GetEnergyCoEfficientsCommand>::run);
}

int RegMgrDaemon::netprocessStreamPort() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_regmgr_stream_port() : 9680;
}

const char* RegMgrDaemon::netprocessUnixPath() {
  // The path is formed once and then kept, so the pointer returned outlives the lock: a non-empty
  // path is not assigned again here. While it is empty, each call tries anew.
  std::lock_guard<std::mutex> g(path_lock_);
  // Without a communication directory the socket would land in the root
  // directory: none is opened then.
  if (regional_mgr_unix_stream_path.empty() && !commDirectory().empty())
    regional_mgr_unix_stream_path = commDirectory() + "/regional_mgr_unix_stream";
  return regional_mgr_unix_stream_path.c_str();
}

void RegMgrDaemon::form_logfilename(string& name) {
  name = CvConfig::this_cluster ? CvConfig::this_cluster->get_regmgr_log() : string();
}

string RegMgrDaemon::get_debugflags() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_regmgr_debug() : string();
}

int RegMgrDaemon::get_max_log_size() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_max_regmgr_log() : 0;
}

int RegMgrDaemon::get_trunc_on_open() {
  return CvConfig::this_cluster ? CvConfig::this_cluster->get_trunc_regmgr_log_on_open() : 0;
}

void RegMgrDaemon::config() {
  const char* fn = __PRETTY_FUNCTION__;
  // No transaction runs yet; the exclusive hold keeps it so while the
  // parameters are read.
  configLock.lockConfigWrite(fn);
  if (!init_params()) {
    dprintfx(D_ALWAYS, "%s: cannot start without its configuration.\n", myName());
    ::exit(1);
  }
  dprintfx(D_ALWAYS, "**************************************************************\n");
  dprintfx(D_ALWAYS, "***       CORVA_REGION_MANAGER_DAEMON STARTING UP        ***\n");
  dprintfx(D_ALWAYS, "**************************************************************\n");
  dprintfx(D_ALWAYS, "\n");
  configLock.unlockConfig(fn);
}

namespace {
// Seconds as a timer period, held at the largest one an int carries.
int period_ms(int seconds) {
  // The product is formed in long long because it can pass the range of int: 3000000 seconds make
  // 3000000000 ms, which is held at INT_MAX, 2147483647.
  return static_cast<int>(std::min<long long>(static_cast<long long>(seconds) * 1000, INT_MAX));
}
}  // namespace

int RegMgrDaemon::machineUpdateIntervalMs(int seconds) {
  // An interval below 1 counts as unset and becomes 300 seconds, so 0 gives 300000 ms while 1
  // gives 1000 ms.
  return period_ms(seconds < 1 ? 300 : seconds);
}

int RegMgrDaemon::regionUpdateIntervalMs(int seconds) {
  return period_ms(seconds < 1 ? 60 : seconds);
}

void RegMgrDaemon::armUpdateTimer() {
  // The test and the start are one step under the lock; otherwise shutdown could stop the timer
  // between them and it would be started again.
  std::lock_guard<std::mutex> g(timer_lock_);
  if (!shutting_down_) update_timer->update_interval(region_update_ms_);
}

void RegMgrDaemon::do_init_params() {
  CvCluster* c = CvConfig::this_cluster;
  if (!c) return;
  // The region notice carries this machine's region of the list.
  c->configureRegions();
  int machine_ms = machineUpdateIntervalMs(c->get_machine_update_interval());
  dprintfx(D_FULLDEBUG, "Machine Update Interval = %d\n", machine_ms / 1000);
  int region_ms = regionUpdateIntervalMs(c->get_int(CV_VarScheddInterval));
  dprintfx(D_FULLDEBUG, "Region Manager Update Interval = %d\n", region_ms / 1000);
  // Kept even when the timer is not armed below: startThreads arms it later with this value.
  region_update_ms_ = region_ms;
  // At start-up the timer runs once the region notice is queued: a sign of
  // life ahead of it would find this machine no region manager yet.
  if (notices_queued_) armUpdateTimer();
  {
    // As the update timer: none starts once shutdown has stopped them.
    std::lock_guard<std::mutex> g(timer_lock_);
    if (!shutting_down_) {
      monitor_thread->update_interval(machine_ms);
      forward_startd_update_thread->update_interval(1000);
    }
  }
  install_cluster_ras_log(*c, "RegionMgr.RAS", &_ras_timer);
}

void RegMgrDaemon::startThreads() {
  // The stream and the unix listeners; each open is done when the call
  // returns, and one that fails ends the process (handleOpenReturn).
  CvNetProcess::startThreads();
  // A shutdown may have been requested while the listeners were being opened; nothing is queued
  // then.
  if (shutdownRequested()) return;
  {
    // A SIGHUP's reread may come at any time from now on.
    ConfigHold hold(__PRETTY_FUNCTION__);
    // Tested again because shutdown may have begun while this thread waited for the configuration.
    if (shutting_down_) return;
    queueNotices();
    // Set after the notices are queued and before the timer is armed: from now on a reread of the
    // parameters arms the timer itself, with its new period.
    notices_queued_ = true;
    armUpdateTimer();
    printConfig();
  }
}

string RegMgrDaemon::regionName() {
  string name;
  // The result is empty both when this machine has no stanza and when its stanza names no region;
  // callers treat the two alike. The name is copied out before the stanza's reference is released.
  if (CvConfig* m = CvConfig::get_stanza(local_host_name(), CV_MachineType)) {
    name = m->get_string(CV_VarMachineRegion);
    m->rel_ref(__PRETTY_FUNCTION__);
  }
  return name;
}

CvRegion* RegMgrDaemon::myRegion() {
  const char* fn = __PRETTY_FUNCTION__;
  CvCluster* c = CvConfig::this_cluster;
  string name = regionName();
  if (name.empty()) {
    dprintfx(D_ALWAYS, "%s: machine %s names no region; the resource manager is not told of one.\n", fn,
             local_host_name().c_str());
    return nullptr;
  }
  // The region is returned with its reference. queueResourceManagerNotices adopts it by way of
  // announcedRegion, and any other caller has to release it in the same way.
  CvRegion* r = c ? c->getRegion(name) : nullptr;
  if (!r)
    dprintfx(
        D_ALWAYS,
        "%s: region %s of machine %s has no region definition; the resource manager is not told of it.\n", fn,
        name.c_str(), local_host_name().c_str());
  return r;
}

CvRegion* RegMgrDaemon::announcedRegion() {
  CvRegion* r = myRegion();
  // The resource manager learns the heartbeat settings this daemon runs
  // with from the region it announces.
  CvCluster* c = CvConfig::this_cluster;
  if (r && c) {
    // Written into the region object itself, so it must happen before the notice is built from
    // that region.
    r->set_adapterHeartbeatInterval(c->get_int(CV_VarAdapterHeartbeatInterval));
    r->set_adapterHeartbeatRetries(c->get_int(CV_VarAdapterHeartbeatRetries));
  }
  return r;
}

void RegMgrDaemon::queueNotices() {
  const char* fn = __PRETTY_FUNCTION__;
  Ref<OutboundTransAction> notice(new RegMgrNotifyOutboundTransAction, fn);
  // A missing master is only logged; the resource manager is still told.
  if (!queueStreamMaster(notice.get())) dprintfx(D_ALWAYS, "%s: no master to notify on this machine.\n", fn);
  queueResourceManagerNotices();
}

void RegMgrDaemon::queueResourceManagerNotices() {
  const char* fn = __PRETTY_FUNCTION__;
  // adopt takes over the reference that came with the region, so it is released at the end of this
  // function.
  auto region = Ref<CvRegion>::adopt(announcedRegion(), fn);
  if (region) {
    Ref<OutboundTransAction> notice(new RegMgrnotifyRESDOutboundTransaction(region.get()), fn);
    if (!queueResourceManager(notice.get())) dprintfx(D_ALWAYS, "%s: no resource manager to notify.\n", fn);
  }
  // Sent even when no region was found, and queued behind the region notice when there is one.
  updateRegionInfo();
}

void RegMgrDaemon::updateRegionInfo() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Enter %s\n", fn);
  dprintfx(D_TRANSACTION, "%s: Sending region manager info to resource manager daemon.\n", fn);
  Ref<OutboundTransAction> info(new RegMgrInfoOutboundTransAction, fn);
  if (!queueResourceManager(info.get())) dprintfx(D_ALWAYS, "%s: no resource manager to send to.\n", fn);
  dprintfx(D_FULLDEBUG, "Leave %s\n", fn);
}

void RegMgrDaemon::startdUpdated(bool full_adapter_list) {
  // Sets the forward due and the tick busy. The early return below leaves a partial update to the
  // forwarding timer's regular run, while a full one wakes both timers at once.
  _need_update = 1;
  dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
  _can_update = 0;
  dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 0);
  if (!full_adapter_list) return;
  std::lock_guard<std::mutex> g(timer_lock_);
  if (shutting_down_) return;
  monitor_thread->wakeup();
  forward_startd_update_thread->wakeup();
}

void RegMgrDaemon::updateDue(bool wake) {
  // Unlike startdUpdated this leaves _can_update alone, so if the last tick was quiet the very
  // next run forwards the change.
  _need_update = 1;
  dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 1);
  if (!wake) return;
  std::lock_guard<std::mutex> g(timer_lock_);
  if (!shutting_down_) forward_startd_update_thread->wakeup();
}

void RegMgrDaemon::forwardTick() {
  if (shutting_down_) return;
  // An update leaves need 1 and can 0. The next run finds can 0 and only sets it to 1; the run
  // after that forwards, unless another update has cleared can in between. After a forward can
  // stays 1 until the next update.
  if (_need_update && _can_update) {
    // Cleared before the forward is made, so an update that arrives meanwhile sets it again and
    // gets a forward of its own.
    _need_update = 0;
    dprintfx(D_FULLDEBUG, "need_update flag is set to %d.\n", 0);
    forwardStartdUpdateInfo();
  } else {
    _can_update = 1;
    dprintfx(D_FULLDEBUG, "can_update flag is set to %d.\n", 1);
  }
}

void RegMgrDaemon::forwardStartdUpdateInfo() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Enter %s\n", fn);
  dprintfx(D_TRANSACTION, "%s: Forwarding startd update info to resource manager daemon.\n", fn);
  string region;
  {
    // Runs on the forwarding timer's thread, outside any transaction.
    ConfigHold hold(fn);
    // Copied as a string so that the hold can end before the transaction is built and queued.
    region = regionName();
  }
  Ref<OutboundTransAction> forward(new ForwardStartdInfoOutboundTransaction(region), fn);
  if (!queueResourceManager(forward.get()))
    dprintfx(D_ALWAYS, "%s: no resource manager to forward to.\n", fn);
  dprintfx(D_FULLDEBUG, "Leave %s\n", fn);
}

void RegMgrDaemon::refreshStartdInfo() {
  MachineGroupForward::refreshAll();
}

int RegMgrDaemon::monitor_machines(int interval) {
  return monitor_machines(interval, static_cast<int>(time(nullptr)));
}

int RegMgrDaemon::monitor_machines(int interval, int now) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", interval);
  int down = 0;
  // Each machine in the snapshot comes with a reference, released at the foot of the loop. The
  // body must therefore not leave the loop or skip to the next machine early.
  for (Machine* m : Machine::snapshot(fn)) {
    auto* rm = dynamic_cast<RegMgrMachine*>(m);
    if (rm && rm->isCurrent()) {
      string label = string::format("lock for machine %s", rm->name());
      // Keeps the flag, the time stamp and the down declaration consistent with one another. The
      // lock ends with the enclosing block, before the reference is released.
      TracedLock g(rm->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
      // Machines without this flag are not timed, so they are neither declared down nor counted
      // here.
      if (rm->flags() & RegMgrMachine::STARTD_AVAILABLE) {
        // Signed 32-bit seconds; strict: exactly one interval of silence is
        // not yet a time-out.
        int silence = static_cast<int32_t>(now - rm->get_time_stamp());
        dprintfx(D_FULLDEBUG, "DEBUG reg_machine %s current time - time_stamp %d, update %d \n", rm->name(),
                 silence, interval);
        // With interval 300 and a time stamp of 1000, a check at 1300 gives 300 and keeps the
        // machine up; at 1301 the silence is 301 and it goes down. A stamp ahead of now gives a
        // negative silence and also keeps it up.
        if (silence > interval) {
          dprintfx(D_ALWAYS, "reg_machine %s down\n", rm->name());
          rm->startd_down(now);
          ++down;
        }
      }
    }
    m->rel_ref(fn);
  }
  // One wake-up serves all the machines declared down in this pass, and it comes when no record
  // lock of the loop is held any more.
  if (down) updateDue(true);
  return down;
}

// Reads the cluster's settings, so the callers here hold the configuration lock around it. Without
// a cluster the numbers print as 0.
void RegMgrDaemon::printConfig() {
  constexpr DebugFlags kConfigDump = 0x120000;
  string log;
  form_logfilename(log);
  CvCluster* c = CvConfig::this_cluster;
  dprintfx(kConfigDump, "Dump the regional manager configuration:\n");
  dprintfx(kConfigDump, "\tlog file name: %s\n", log.c_str());
  dprintfx(kConfigDump, "\tdebug flags: %s\n", get_debugflags().c_str());
  dprintfx(kConfigDump, "\tmax log size: %d\n", get_max_log_size());
  dprintfx(kConfigDump, "\tmax log buffer size: %d\n", get_max_logbuffer_size());
  dprintfx(kConfigDump, "\ttruncate the log file on open: %s\n", get_trunc_on_open() ? "yes" : "no");
  dprintfx(kConfigDump, "\tadapter_heartbeat_interval: %d\n",
           c ? c->get_int(CV_VarAdapterHeartbeatInterval) : 0);
  dprintfx(kConfigDump, "\tadapter_heartbeat_port: %d\n", c ? c->get_int(CV_VarAdapterHeartbeatPort) : 0);
  dprintfx(kConfigDump, "\tadapter_heartbeat_retries: %d\n",
           c ? c->get_int(CV_VarAdapterHeartbeatRetries) : 0);
}

void RegMgrDaemon::reconfig() {
  const char* fn = __PRETTY_FUNCTION__;
  // Held from the reread to the dump, so the notices are built from the parameters just read and
  // no reader sees them half changed.
  configLock.lockConfigWrite(fn);
  init_params();
  if (!shutdownRequested()) queueNotices();
  dumpHeartbeatState();
  configLock.unlockConfig(fn);
}

void RegMgrDaemon::dumpHeartbeatState() {
  adapter_status_->dumpAdapterStatusPath();
  subnet_counts_->dumpSubnets();
}

void RegMgrDaemon::exit(int rc) {
  shutdown(rc);
}

void RegMgrDaemon::handleSigterm() {
  dprintfx(D_ALWAYS, "Killed by SIGTERM\n");
  shutdown();
}

void RegMgrDaemon::handleSigquit() {
  dprintfx(D_ALWAYS, "Killed by SIGQUIT\n");
  shutdown();
}

void RegMgrDaemon::handleSigint() {
  dprintfx(D_ALWAYS, "Killed by SIGINT\n");
  shutdown();
}

void RegMgrDaemon::handleSighup() {
  dprintfx(D_ALWAYS, "Signalled by SIGHUP\n");
  reconfig();
  // Taken only after reconfig has returned and given up its exclusive hold.
  ConfigHold hold(__PRETTY_FUNCTION__);
  printConfig();
}

void RegMgrDaemon::handleSigusr2() {
  static const char kBanner[] = "~*~*~*~*~*~*~*~*~*~ SIGUSR2 ~*~*~*~*~*~*~*~*~*~*\n";
  dprintfx(D_ALWAYS, "%s", kBanner);
  {
    // The hold covers only the configuration print and ends before the heartbeat dump.
    ConfigHold hold(__PRETTY_FUNCTION__);
    printConfig();
  }
  dumpHeartbeatState();
  CvNetProcess::handleSigusr2();
  dprintfx(D_ALWAYS, "%s", kBanner);
}

void RegMgrDaemon::shutdown(int rc) {
  {
    std::lock_guard<std::mutex> g(timer_lock_);
    // exchange lets the first caller through and turns later ones away, so a second signal does
    // not repeat the steps below; the rc of the first call is the one that counts.
    if (shutting_down_.exchange(true)) return;
  }
  // timer_lock_ must be free by now: a monitor run still going may take it in updateDue, and
  // waiting for that run with the lock held would never end. For each timer the interval is set to
  // 0 first, so that no new run is scheduled behind the wait.
  update_timer->update_interval(0);
  update_timer->wait_till_inactive();
  // A wake-up that came before the stop may still run: it is waited for.
  monitor_thread->update_interval(0);
  monitor_thread->wait_till_inactive();
  forward_startd_update_thread->update_interval(0);
  forward_startd_update_thread->wait_till_inactive();
  // The RAS timer flushes the default module: it stops before the module
  // is finalized.
  _ras_timer.update_interval(0);
  _ras_timer.wait_till_inactive();
  if (RASModule* ras = RASModule::getDefRASModule()) ras->finalize();
  wakeUpListenSockets();
  // The main wait ends and the process leaves with status rc. Last: from
  // here on main may be ending the process under this thread.
  requestShutdown(rc);
}
