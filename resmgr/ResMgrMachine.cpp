#include "resmgr/ResMgrMachine.h"

#include <ctime>

#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "api/common/MachineUpdateRmEvent.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/LocalHost.h"
#include "fwork/MachineQueue.h"
#include "fwork/RASMsg.h"
#include "fwork/RASModule.h"
#include "sdo/CvStream.h"
#include "resmgr/ResMgrDaemon.h"
#include "resmgr/SchedulerRegistrationOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"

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
    schedd_queue_ = new MachineQueue(name(), port, SockStream, AfInet);
    schedd_queue_->get_ref();
  } else {
    schedd_queue_->setQueueParameters(name(), port, AfInet, SockStream);
  }
  return schedd_queue_->enQueue(t);
}

int ResMgrMachine::scheddInfo(CvStream& s) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_FULLDEBUG, "SCHEDD update for \"%s\"\n", name());
  string label = string::format("lock for machine %s", name());
  traced_lock_write(recordLock(), fn, __LINE__, label.c_str());
  s.decode();
  int rc;
  if (get_schedd_fenced()) {
    CvMachine scratch;
    Element* e = &scratch;
    rc = s.route(e);
  } else {
    Element* e = this;
    rc = s.route(e);
  }
  if (!rc) {
    dprintfx(D_ALWAYS, "Cannot receive machine from schedd\n");
    traced_unlock(recordLock(), fn, __LINE__, label.c_str());
    return 0;
  }
  if (get_schedd_fenced()) {
    dprintfx(D_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n", name());
    traced_unlock(recordLock(), fn, __LINE__, label.c_str());
    return rc;
  }
  set_time_stamp(static_cast<int>(time(nullptr)));
  set_connected(1);
  bool running = get_schedd_state() == scheddRunning;
  bool up = flags_ & SCHEDD_UP;
  if (running != up) {
    // Queues comes before a machine lock.
    traced_unlock(recordLock(), fn, __LINE__, label.c_str());
    ResMgrDaemon* d = ResMgrDaemon::theResMgr;
    if (d) d->lockQueues("ScheddInfoCommand::do_command");
    traced_lock_write(recordLock(), fn, __LINE__, label.c_str());
    running = get_schedd_state() == scheddRunning;
    up = flags_ & SCHEDD_UP;
    if (!running && up)
      schedd_down();
    else if (running && !up)
      schedd_reset(ScheddResetCmd);
    if (d) d->unlockQueues("ScheddInfoCommand::do_command");
  }
  traced_unlock(recordLock(), fn, __LINE__, label.c_str());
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
  d->registrations().lock("scheduler_registrations", __PRETTY_FUNCTION__);
  d->registrations().forEach([t](SchedulerRegistration* r) { t->addSchedulerRegistration(r); });
  dprintfx(D_FULLDEBUG, "Send CVR_JOB_MGR_UP_EVENT to all registered processes.\n");
  auto* e = new JobMgrUpRmEvent;
  e->machineName(string(name()));
  d->registrations().queueEvent(e);
  d->registrations().unlock("scheduler_registrations", __PRETTY_FUNCTION__);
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
  d->registrations().lock("scheduler_registrations", __PRETTY_FUNCTION__);
  d->registrations().queueEvent(e);
  d->registrations().unlock("scheduler_registrations", __PRETTY_FUNCTION__);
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
  d->registrations().lock("scheduler_registrations", __PRETTY_FUNCTION__);
  d->registrations().queueEvent(e);
  d->registrations().unlock("scheduler_registrations", __PRETTY_FUNCTION__);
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
  string label = string::format("lock for machine %s", name());
  traced_lock_write(recordLock(), fn, __LINE__, label.c_str());
  RmEvent* event = nullptr;
  int rc = receive_machine_group_instance(s);
  if (rc) {
    int configtime = get_startd_configtime();
    rc = s.route(*static_cast<Element*>(this));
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
  traced_unlock(recordLock(), fn, __LINE__, label.c_str());
  if (event) {
    ResMgrDaemon* d = ResMgrDaemon::theResMgr;
    if (d) {
      d->registrations().lock("scheduler_registrations", fn);
      d->registrations().queueEvent(event);
      d->registrations().unlock("scheduler_registrations", fn);
    } else {
      event->get_ref(fn);
      event->rel_ref(fn);
    }
  }
  return rc;
}
