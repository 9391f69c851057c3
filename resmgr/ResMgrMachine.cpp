#include "ResMgrMachine.h"

#include <ctime>

#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "api/common/MachineUpdateRmEvent.h"
#include "config/CvCluster.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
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

namespace {
thread_local bool t_cm_encoding = false;
}  // namespace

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
  RASModule* ras = RASModule::getDefRASModule();
  if (!ras || !ras->isEnvEnabled()) return;
  auto* msg = new RASMsg(RAS_INFO);
  msg->setMsgType(RAS_ERROR);
  msg->setEventId(event_id);
  msg->setMsg(message, name());
  msg->setSubject("%s", subject);
  msg->setNode(name());
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  msg->setReporter("%s:%s", local_host_name().c_str(), d ? d->myName() : "Corva_resource_mgr");
  ras->printBRISKMsg(msg);
  delete msg;
}

int ResMgrMachine::read_machine_group_instance(CvStream& s) {
  // The framework carries no instance objects yet, so the instance is read
  // as what it is on the wire, a framed object of identifier and value pairs
  // (or no element at all), and dropped; that keeps the machine record
  // behind it in step whatever type code the sender gives the instance.
  s.decode();
  int code = 0;
  if (!s.route(code)) return 0;
  if (code == CV_NoElement) return 1;
  for (int fields = 0; fields < kMaxInstanceFields; ++fields) {
    int id = 0;
    if (!s.route(id)) return 0;
    if (id == CV_SpecificationEnd) return 1;
    Element* value = nullptr;
    if (!Element::route_decode(s, value)) return 0;
    if (value) release_element(value);
  }
  return 0;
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
      setFlag(STARTD_REPORT_APPLIED);
      set_time_stamp(static_cast<int>(time(nullptr)));
      if (strcmpx(get_startd_state().c_str(), "Down") == 0) {
        startd_down();
      } else {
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
          event = e;
        } else {
          dprintfx(D_FULLDEBUG, "Send CVR_MACHINE_UPDATE_EVENT for machine %s to all registered processes.\n",
                   name());
          auto* e = new MachineUpdateRmEvent;
          e->machine(this);
          event = e;
        }
      }
    }
  }
  g.release();
  if (event) {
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
  return rc;
}

void ResMgrMachine::joinMachineGroup() {
  // A job's machine list may merge into this record meanwhile.
  string named = copy_string(CV_VarMachineMachineGroup);
  CvMachineGroup* group = named.empty() ? nullptr : CvMachineGroup::find_machine_group(named);
  if (group && named == "default") {
    // The default stanza holds settings; it is no group of machines.
    group->rel_ref(__PRETTY_FUNCTION__);
    group = nullptr;
  }
  if (!group) {
    string generated = string("+") + string(name());
    group = CvMachineGroup::find_machine_group(generated);
    if (!group) {
      group = CvMachineGroup::add_machine_group(generated);
      // The registry keeps the group; this reference is released below.
      if (group) group->get_ref(__PRETTY_FUNCTION__);
    }
    if (!group) return;
  }
  CvMachine* member = group->find_member(name());
  // A group may still hold an earlier record of this name (a registry that
  // was emptied); this record takes its place.
  bool joined = member == this;
  if (member) member->rel_ref(__PRETTY_FUNCTION__);
  if (!joined) {
    dprintfx(D_FULLDEBUG, "%s: machine %s joins machine group %s.\n", __PRETTY_FUNCTION__, name(),
             group->getMyName().c_str());
    assign_machine_group(group);
  }
  group->rel_ref(__PRETTY_FUNCTION__);
}

ResMgrMachine::CentralManagerEncoding::CentralManagerEncoding(Machine* cm) : previous_(nullptr),
                                                                            was_encoding_(t_cm_encoding) {
  Thread* self = Thread::getThread();
  if (self) {
    previous_ = self->remoteMachine();
    self->remoteMachine(cm);
  }
  t_cm_encoding = true;
}

ResMgrMachine::CentralManagerEncoding::~CentralManagerEncoding() {
  t_cm_encoding = was_encoding_;
  if (Thread* self = Thread::getThread()) self->remoteMachine(previous_);
}

bool ResMgrMachine::encodingForCentralManager() {
  return t_cm_encoding;
}

int ResMgrMachine::enableRoute() {
  if (!t_cm_encoding) return CvMachine::enableRoute();
  unsigned f = flags_.load();
  return changeBits()->anyChangeBitSet() && (f & CONTACTED) && (f & STARTD_REPORT_APPLIED) ? 1 : 0;
}

int ResMgrMachine::encode(CvStream& s) {
  if (!t_cm_encoding) return CvMachine::encode(s);
  // The marks name what the central manager has not seen yet; a failed
  // send marks everything again (ResMgrDaemon::refreshStartdInfo).
  // The name always travels: the receiver may make the machine from the
  // body alone.
  if (encodeField(s, CV_VarMachineName) <= 0) return 0;
  std::vector<CV_Specification> sent = changeBits()->changedSpecifications();
  for (CV_Specification id : sent) {
    if (id == CV_VarMachineName) continue;
    int rc = encodeField(s, id);
    if (rc == 0) return 0;
  }
  for (CV_Specification id : sent) changeBits()->resetChangeBit(id);
  return 1;
}

// The routing of a stream takes the lock here and releases it in
// contextUnLock (a handover the analysis cannot follow).
void ResMgrMachine::contextReadLock(CvStream*) NO_THREAD_SAFETY_ANALYSIS {
  if (!t_cm_encoding) return;
  string label = string::format("lock for machine %s", name());
  traced_lock_read(recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
}

void ResMgrMachine::contextUnLock(CvStream*) NO_THREAD_SAFETY_ANALYSIS {
  if (!t_cm_encoding) return;
  string label = string::format("lock for machine %s", name());
  traced_unlock(recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
}
