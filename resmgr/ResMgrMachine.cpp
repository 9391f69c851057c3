#include "ResMgrMachine.h"

#include <ctime>

#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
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

ResMgrMachine::ResMgrMachine(const char* name) : CvMachine(name) {
  set_schedd_state(scheddDown);
  set_startd_state(string("Down"));
  dprintfx(D_ALWAYS, "ResMgrMachine constructor \n");
}

ResMgrMachine::~ResMgrMachine() {
  if (schedd_queue_) {
    schedd_queue_->shutdown();
    schedd_queue_->rel_ref();
  }
}

Machine* ResMgrMachine::allocResMgrMachine(const char* name) {
  return new ResMgrMachine(name);
}

int ResMgrMachine::queueSchedd(OutboundTransAction* t) {
  CvCluster* c = CvConfig::this_cluster;
  int port = c ? c->get_schedd_stream_port() : 9605;
  std::lock_guard<std::mutex> g(queue_lock_);
  if (!schedd_queue_) {
    // The constructor's reference is this machine's; the destructor drops it.
    schedd_queue_ = new MachineQueue(name(), port, SockStream, AfInet);
  } else {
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
  if (get_schedd_fenced()) {
    dprintfx(D_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n", name());
    return rc;
  }
  for (CV_Specification id : kScheddReportFields) set_int(id, report.get_int(id));
  set_time_stamp(static_cast<int>(time(nullptr)));
  set_connected(1);
  bool running = get_schedd_state() == scheddRunning;
  bool up = flags_ & SCHEDD_UP;
  if (running != up) {
    // Queues comes before a machine lock.
    g.release();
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

void ResMgrMachine::schedd_reset(int) {
  if (!(flags_ & SCHEDD_UP)) dprintfx(D_ALWAYS, "Schedd on machine %s is up\n", name());
  set_schedd_state(scheddRunning);
  setFlag(SCHEDD_UP);
  set_time_stamp(static_cast<int>(time(nullptr)));
  setFlag(SEND_ALL_PENDING);
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (!d) return;
  auto* t = new SchedulerRegistrationOutboundTransaction();
  t->get_ref(__PRETTY_FUNCTION__);
  SchedulerRegistration* mine = d->getMySchedulerRegistration();
  t->addSchedulerRegistration(mine);
  mine->rel_ref(__PRETTY_FUNCTION__);
  SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations",
                                                __PRETTY_FUNCTION__);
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

void ResMgrMachine::writeRas(const char* event_id, const char* message, const char* subject) {
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  write_machine_ras_error(event_id, message, subject, name(), d ? d->myName() : "Corva_resource_mgr");
}

int ResMgrMachine::receive_machine_group_instance(CvStream& s) {
  int rc = read_machine_group_instance(s);
  if (!rc) dprintfx(D_ALWAYS, "Cannot receive CvMachineGroupInstance update info from startd at %s\n", name());
  return rc;
}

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
    int configtime = get_startd_configtime();
    int energy_before = get_energy_aware_enabled();
    rc = s.route(*static_cast<Element*>(this));
    // A report that carries the flag changes it from what this record held.
    if (rc && get_energy_aware_enabled() != energy_before) energy_capable_ = get_energy_aware_enabled();
    if (!rc) {
      dprintfx(D_ALWAYS, "Cannot receive update info from startd at %s\n", name());
    } else {
      event = reportApplied(configtime);
    }
  }
  g.release();
  queueReportEvent(event);
  return rc;
}

void ResMgrMachine::forwardedReport(const char* region_manager) {
  const char* fn = __PRETTY_FUNCTION__;
  // Group locks come before machine locks: the group is the one the
  // configuration gives the record (or its own), whatever the forward named.
  joinMachineGroup();
  string label = string::format("lock for machine %s", name());
  TracedLock g(recordLock(), TracedLock::WRITE, fn, __LINE__, label.c_str());
  dprintfx(D_FULLDEBUG, "Receive forward startd transaction from %s for startd %s.\n", region_manager,
           name());
  setFlag(CONTACTED);
  RmEvent* event = reportApplied(get_startd_configtime());
  g.release();
  queueReportEvent(event);
}

RmEvent* ResMgrMachine::reportApplied(int configtime) {
  setFlag(STARTD_REPORT_APPLIED);
  set_time_stamp(static_cast<int>(time(nullptr)));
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

void ResMgrMachine::queueReportEvent(RmEvent* event) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!event) return;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  if (d) {
    SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
    d->registrations().queueEvent(event);
    registrationsHold.release();
  } else {
    event->get_ref(fn);
    event->rel_ref(fn);
  }
}

int ResMgrMachine::enableRoute() {
  if (!MachineGroupForward::forwarding()) return CvMachine::enableRoute();
  unsigned f = flags_.load();
  return changeBits()->anyChangeBitSet() && (f & CONTACTED) && (f & STARTD_REPORT_APPLIED) ? 1 : 0;
}
