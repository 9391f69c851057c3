/*
 * Keeps one machine's record in step with what its scheduling daemon, its execution daemon or its
 * region manager reports, and turns changes into events for the registered schedulers. A direct
 * report is decoded under the record lock, the up and down bits in flags_ are compared with the
 * new state, and the matching transition runs once. Execution-daemon reports, direct or forwarded,
 * meet in applyStartdReport, whose event is handed to announceForwarded after the record lock is
 * released. Region membership is stored on both sides, as a list in the manager and a pointer in
 * the member, so set_my_region_manager changes the two together.
 */
#include "ResMgrMachine.h"

#include <algorithm>
#include <ctime>

#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "api/common/MachineUpdateAdapterRmEvent.h"
#include "api/common/MachineUpdateRmEvent.h"
#include "config/CvCluster.h"
#include "config/CvMachineGroup.h"
#include "config/MachineGroupForward.h"
#include "fwork/AllCommands.h"
#include "fwork/ClusterRASLog.h"
#include "net/LocalHost.h"
#include "net/MachineQueue.h"
#include "fwork/RASMsg.h"
#include "fwork/RASModule.h"
#include "sdo/CvStream.h"
#include "ResMgrDaemon.h"
#include "SchedulerRegistrationOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "QueuesGuard.h"
#include "api/common/SchedulerRegistrationsGuard.h"

// Both daemons start as down and flags_ starts at 0, so state and bits agree. The first report
// that says otherwise therefore counts as a transition and not as a plain update.
ResMgrMachine::ResMgrMachine(const char* name) : CvMachine(name) {
  set_schedd_state(scheddDown);
  set_startd_state(string("Down"));
  dprintfx(D_ALWAYS, "ResMgrMachine constructor \n");
}

ResMgrMachine::~ResMgrMachine() {
  // Records are not deleted while the daemon runs; a cleared registry must
  // not leave the other side of a region link pointing here.
  if (ResMgrMachine* rm = my_region_manager_.exchange(nullptr))
    rm->remove_from_machine_list_of_this_region(this);
  {
    // The exchange above takes this record out of its own manager's list. This part handles the
    // opposite role, where this record is the manager and its members still point here.
    TracedLock g(machine_list_of_this_region_lock, TracedLock::WRITE, __PRETTY_FUNCTION__, __LINE__,
                 "machine_list_of_this_region_lock");
    // Clears a member's pointer only if it still names this record. A member that has meanwhile
    // moved to another region manager keeps its new pointer, because the compare fails.
    for (ResMgrMachine* m : machine_list_of_this_region_) {
      ResMgrMachine* self = this;
      m->my_region_manager_.compare_exchange_strong(self, nullptr);
    }
    machine_list_of_this_region_.clear();
  }
  if (schedd_queue_) {
    schedd_queue_->shutdown();
    schedd_queue_->rel_ref();
  }
}

Machine* ResMgrMachine::allocResMgrMachine(const char* name) {
  return new ResMgrMachine(name);
}

// The queue is created on the first call and reused afterwards. queue_lock_ covers both the
// creation and the enqueue, so two threads calling at once cannot each make a queue.
int ResMgrMachine::queueSchedd(OutboundTransAction* t) {
  CvCluster* c = CvConfig::this_cluster;
  int port = c ? c->get_schedd_stream_port() : 9605;
  std::lock_guard<std::mutex> g(queue_lock_);
  if (!schedd_queue_) {
    // The constructor's reference is this machine's; the destructor drops it.
    schedd_queue_ = new MachineQueue(name(), port, SockStream, AfInet);
  } else {
    // The port is read from the cluster on each call and handed to the existing queue, so a port
    // changed by a configuration reread is used from the next transaction on.
    schedd_queue_->setQueueParameters(name(), port, AfInet, SockStream);
  }
  return schedd_queue_->enQueue(t);
}

namespace {
// The figures of a scheduling daemon's report that are its own.
constexpr CV_Specification kScheddReportFields[] = {
    CV_VarScheddCompleted, CV_VarScheddHeld,    CV_VarScheddIdle,          CV_VarScheddNotRun,
    CV_VarScheddPending,   CV_VarScheddRemovePending, CV_VarScheddRemoved, CV_VarScheddRunning,
    CV_VarScheddStarting,  CV_VarScheddState,   CV_VarScheddTotalJobs,     CV_VarScheddUnexpanded,
};
}  // namespace

// Decodes into a scratch CvMachine, copies the scheduling daemon's fields, then brings SCHEDD_UP
// in line with the copied state. A nonzero result means the record was read, which includes a
// report discarded because of fencing.
int ResMgrMachine::scheddInfo(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "SCHEDD update for \"%s\"\n", name());
  string label = string::format("lock for machine %s", name());
  TracedLock g(recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  s.decode();
  // The scheduling daemon routes its whole copy of the machine; only its
  // own daemon's figures are taken. The rest (the execution daemon's state,
  // times and counts among them) is what the execution daemon reported,
  // which that copy does not know.
  CvMachine report;
  Element* e = &report;
  int rc = s.route(e);
  if (!rc) {
    dprintfx(D_ALWAYS, "Cannot receive machine from schedd\n");
    return 0;
  }
  // Tested after the decode, so the record has already been consumed from the stream. A fenced
  // daemon's report changes neither the figures, the time stamp nor the flags.
  if (get_schedd_fenced()) {
    dprintfx(D_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n", name());
    return rc;
  }
  for (CV_Specification id : kScheddReportFields) set_int(id, report.get_int(id));
  set_time_stamp(static_cast<int>(time(nullptr)));
  set_connected(1);
  // The state was among the fields just copied, so it is the reported one, while the bit still
  // tells what was last acted on. Running with the bit clear leads to schedd_reset, not running
  // with the bit set leads to schedd_down, and agreement needs no transition.
  bool running = get_schedd_state() == scheddRunning;
  bool up = flags_ & SCHEDD_UP;
  if (running != up) {
    // Queues comes before a machine lock.
    g.release();
    // Both values are read again because the record was unlocked while Queues was being taken.
    // Another thread may have made the same transition in that gap, and then neither branch runs
    // and no second event is sent.
    auto apply = [&] {
      running = get_schedd_state() == scheddRunning;
      up = flags_ & SCHEDD_UP;
      if (!running && up)
        schedd_down();
      else if (running && !up)
        schedd_reset(ScheddResetCmd);
    };
    // Queues is taken only when the daemon is there; the machine lock is
    // let go after it.
    if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) {
      QueuesGuard queuesHold(*d, "ScheddInfoCommand::do_command");
      g.relock(__LINE__);
      apply();
      queuesHold.release();
    } else {
      g.relock(__LINE__);
      apply();
    }
    g.release();
  }
  return rc;
}

// Marks the scheduling daemon up, queues the up event for the registered schedulers, and sends the
// daemon the full set of registrations. The flag and state changes happen even without a
// ResMgrDaemon; the rest needs one.
void ResMgrMachine::schedd_reset(int) {
  if (!(flags_ & SCHEDD_UP)) dprintfx(D_ALWAYS, "Schedd on machine %s is up\n", name());
  set_schedd_state(scheddRunning);
  setFlag(SCHEDD_UP);
  set_time_stamp(static_cast<int>(time(nullptr)));
  setFlag(SEND_ALL_PENDING);
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  auto* t = new SchedulerRegistrationOutboundTransaction();
  // This reference keeps the transaction alive until the rel_ref at the end, whether or not
  // queueSchedd accepts it.
  t->get_ref(__PRETTY_FUNCTION__);
  SchedulerRegistration* mine = d->getMySchedulerRegistration();
  t->addSchedulerRegistration(mine);
  mine->rel_ref(__PRETTY_FUNCTION__);
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations",
                                                __PRETTY_FUNCTION__);
  // The list is copied into the transaction under the registrations guard, so it cannot change
  // halfway. The resource manager's own registration went in first, and the action set below makes
  // the whole set replace what the daemon holds.
  d->registrations().forEach([t](SchedulerRegistration* r) { t->addSchedulerRegistration(r); });
  dprintfx(D_FULLDEBUG, "Send CVR_JOB_MGR_UP_EVENT to all registered processes.\n");
  auto* e = new JobMgrUpRmEvent;
  e->machineName(string(name()));
  d->registrations().queueEvent(e);
  registrationsHold.release();
  t->action(SchedulerRegistrationOutboundTransaction::SCHEDULER_REGISTRATION_REPLACE);
  queueSchedd(t);
  t->rel_ref(__PRETTY_FUNCTION__);
}

void ResMgrMachine::schedd_down() {
  // The bit makes this run once per outage. A repeated call returns here without a second event or
  // RAS record.
  if (!(flags_ & SCHEDD_UP)) return;
  dprintfx(D_ALWAYS, "Schedd on machine %s is down\n", name());
  clearFlag(SCHEDD_UP);
  set_connected(0);
  set_schedd_state(scheddDown);
  set_time_stamp(static_cast<int>(time(nullptr)));
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  dprintfx(D_FULLDEBUG, "Send CVR_JOB_MGR_DOWN_EVENT to all registered processes.\n");
  auto* e = new JobMgrDownRmEvent;
  e->machineName(string(name()));
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations",
                                                __PRETTY_FUNCTION__);
  d->registrations().queueEvent(e);
  registrationsHold.release();
  writeRas("CV001000", "Corva_schedd on machine %s is down.\n", "Corva_schedd");
}

// Clears the bit and forces the state to "Down", so a caller such as this_region_manager_down can
// use it although no report said so. It queues its own event, which is why applyStartdReport
// returns null after calling it.
void ResMgrMachine::startd_down() {
  if (!(flags_ & STARTD_UP)) return;
  clearFlag(STARTD_UP);
  set_startd_state(string("Down"));
  dprintfx(D_ALWAYS, "Startd on machine %s is down\n", name());
  dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_DOWN_EVENT for machine %s to all registered processes.\n", name());
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  auto* e = new MachineDownRmEvent;
  e->machineName(string(name()));
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations",
                                                __PRETTY_FUNCTION__);
  d->registrations().queueEvent(e);
  registrationsHold.release();
  writeRas("CV001001", "Corva_startd on machine %s is down.\n", "Corva_startd");
}

// The machine name fills the %s in the message. Without a daemon object a fixed name stands in for
// the reporting daemon's.
void ResMgrMachine::writeRas(const char* event_id, const char* message, const char* subject) {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  write_machine_ras_error(event_id, message, subject, name(), d ? d->myName() : "Corva_resource_mgr");
}

int ResMgrMachine::receive_machine_group_instance(CvStream& s) {
  int rc = read_machine_group_instance(s);
  if (!rc) dprintfx(D_ALWAYS, "Cannot receive CvMachineGroupInstance update info from startd at %s\n", name());
  return rc;
}

// Reads the group instance first and the machine record second, the order in which they travel. If
// the first fails the second is not tried, event stays null and the call at the end queues
// nothing.
int ResMgrMachine::startdInfo(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "STARTD update for \"%s\"\n", name());
  // Group locks come before machine locks.
  joinMachineGroup();
  string label = string::format("lock for machine %s", name());
  TracedLock g(recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  RmEvent* event = nullptr;
  int rc = receive_machine_group_instance(s);
  if (rc) {
    // Both values must be saved before the route below, which decodes straight into this record
    // and overwrites them.
    int configtime = get_startd_configtime();
    int energy_before = get_energy_aware_enabled();
    rc = s.route(*static_cast<Element*>(this));
    if (rc) followEnergyFlag(energy_before);
    if (!rc) {
      dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", name());
    } else {
      event = applyStartdReport(configtime);
    }
  }
  g.release();
  // Shares the forwarded path with adapters left false, so at most the one event is queued. The
  // record lock has to be released first, as announceForwarded requires.
  Forwarded queued;
  queued.event = event;
  announceForwarded(queued);
  return rc;
}

// Chooses the event for a decoded report. An execution daemon that was not up yields a
// configuration event, and one already up yields that only if its configuration time moved. With
// 100 before the decode, a report carrying 200 gives MachineConfigRmEvent and one carrying 100
// again gives MachineUpdateRmEvent.
RmEvent* ResMgrMachine::applyStartdReport(int configtime) {
  setFlag(STARTD_REPORT_APPLIED);
  set_time_stamp(static_cast<int>(time(nullptr)));
  // The state is the one just decoded. STARTD_REPORT_APPLIED is already set by now, so a report of
  // "Down" counts as an applied report too.
  if (strcmpx(get_startd_state().c_str(), "Down") == 0) {
    startd_down();
    return nullptr;
  }
  bool config = true;
  if (!(flags_ & STARTD_UP)) {
    setFlag(STARTD_UP);
    if (ResMgrDaemon* d = ResMgrDaemon::theResMgr) d->add_startd_node(this);
    dprintfx(D_ALWAYS, "Marking startd available in machine object for %s\n", name());
  } else {
    config = get_startd_configtime() != configtime;
  }
  if (config) {
    dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_CONFIG_EVENT for machine %s to all registered processes.\n",
             name());
    auto* e = new MachineConfigRmEvent;
    e->machine(this);
    return e;
  }
  dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_UPDATE_EVENT for machine %s to all registered processes.\n",
           name());
  auto* e = new MachineUpdateRmEvent;
  e->machine(this);
  return e;
}

// Compares instead of copying each time, because the resource manager may change the flag itself.
// If it had set the flag to 0 and a report leaves it at 0, energy_capable_ keeps its earlier 1.
void ResMgrMachine::followEnergyFlag(int energy_before) {
  // A report that carries the flag changes it from what this record held.
  if (get_energy_aware_enabled() != energy_before) energy_capable_ = get_energy_aware_enabled();
}

ResMgrMachine::Forwarded ResMgrMachine::forwardedStartdInfo(const char* region_manager, int energy_before) {
  Forwarded f;
  followEnergyFlag(energy_before);
  if (refreshAdapterList()) {
    dprintfx(D_ALWAYS, "Receive forward startd transaction with full adapter info for startd %s.\n", name());
    f.adapters = true;
    // Reset once noted in f.adapters, so a later report without a full adapter list does not
    // announce the adapters again.
    refreshAdapterList(0);
  }
  dprintfx(D_FULLDEBUG, "Receive forward startd transaction from %s for startd %s.\n", region_manager,
           name());
  setFlag(CONTACTED);
  // The record was decoded just now: the configuration time it holds is
  // the one this report carries.
  f.event = applyStartdReport(get_startd_configtime());
  return f;
}

// Empties f as it goes, so a second call with the same object queues nothing. Either member may be
// unset, and an f with neither does nothing.
void ResMgrMachine::announceForwarded(Forwarded& f) {
  const char* fn = __PRETTY_FUNCTION__;
  RmEvent* event = f.event;
  f.event = nullptr;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) {
    // With no daemon there is no queue to take the event over. Taking one reference and dropping
    // it disposes of the event.
    if (event) {
      event->get_ref(fn);
      event->rel_ref(fn);
    }
    return;
  }
  if (event) {
    SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
    d->registrations().queueEvent(event);
  }
  // The guard in the block above has ended by here, which matters because announceAdapters takes
  // the registrations guard itself.
  if (f.adapters) announceAdapters(this);
  f.adapters = false;
}

void ResMgrMachine::announceAdapters(ResMgrMachine* m) {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_UPDATE_ADAPTER_EVENT for machine %s to all registered processes.\n",
           m->name());
  auto* e = new MachineUpdateAdapterRmEvent;
  e->machine(m);
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations",
                                                __PRETTY_FUNCTION__);
  d->registrations().queueEvent(e);
}

int ResMgrMachine::this_region_manager_down() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS,
           "Region manager %s is down, mark all the machines reported by this region manager as down.\n",
           name());
  writeRas("CV001003",
           "Region manager %s is down, marking all the machines reported by this region manager as down.\n",
           "Corva_region_mgr");
  int down = 0;
  TracedLock list(machine_list_of_this_region_lock, TracedLock::WRITE, fn, __LINE__,
                  "machine_list_of_this_region_lock");
  // The list lock stays held for the whole walk and each member's lock is taken inside it, so no
  // member can join or leave meanwhile.
  for (ResMgrMachine* m : machine_list_of_this_region_) {
    string label = string::format("lock for machine %s", m->name());
    TracedLock g(m->recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
    // Read before startd_down clears the bit, so only real transitions are counted. Three members
    // of which one was already down give 2.
    bool was_up = m->flags() & STARTD_UP;
    m->startd_down();
    down += was_up;
  }
  return down;
}

void ResMgrMachine::add_to_machine_list_of_this_region(ResMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "%s: Adding machine %s to region manager %s\n", fn, m->name(), name());
  TracedLock g(machine_list_of_this_region_lock, TracedLock::WRITE, fn, __LINE__,
               "machine_list_of_this_region_lock");
  // No check for duplicates is made here. set_my_region_manager avoids them by returning early
  // when the manager is unchanged.
  machine_list_of_this_region_.push_back(m);
}

void ResMgrMachine::remove_from_machine_list_of_this_region(ResMgrMachine* m) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "%s: Removing machine %s from region manager %s\n", fn, m->name(), name());
  TracedLock g(machine_list_of_this_region_lock, TracedLock::WRITE, fn, __LINE__,
               "machine_list_of_this_region_lock");
  auto& l = machine_list_of_this_region_;
  // Removes each occurrence of m and does nothing when m is not in the list.
  l.erase(std::remove(l.begin(), l.end(), m), l.end());
}

// The copy is made before the guard ends. It carries no references, so the pointers are good only
// as long as the records stay in the registry.
std::vector<ResMgrMachine*> ResMgrMachine::machine_list_of_this_region() {
  TracedLock g(machine_list_of_this_region_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__,
               "machine_list_of_this_region_lock");
  return machine_list_of_this_region_;
}

void ResMgrMachine::set_my_region_manager(ResMgrMachine* rm) {
  // Held over the whole move. Without it two threads could both read the same old manager and add
  // this machine to two lists, with the pointer naming only one of them.
  std::lock_guard<std::mutex> g(region_join_lock_);
  ResMgrMachine* old = my_region_manager_.load();
  if (old == rm) return;
  if (old) old->remove_from_machine_list_of_this_region(this);
  dprintfx(D_ALWAYS, "Machine %s is now under region manager %s.\n", name(), rm ? rm->name() : "");
  my_region_manager_ = rm;
  if (rm) rm->add_to_machine_list_of_this_region(this);
}

int ResMgrMachine::enableRoute() {
  if (!MachineGroupForward::forwarding()) return CvMachine::enableRoute();
  // Loaded once, so both bits are tested on the same value even if another thread changes the
  // word, as no machine lock is needed here.
  unsigned f = flags_.load();
  return changeBits()->anyChangeBitSet() && (f & CONTACTED) && (f & STARTD_REPORT_APPLIED) ? 1 : 0;
}
