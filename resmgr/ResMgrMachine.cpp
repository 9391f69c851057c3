#include "resmgr/ResMgrMachine.h"

#include <ctime>

#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "config/CvCluster.h"
#include "fwork/AllCommands.h"
#include "fwork/MachineQueue.h"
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
}
