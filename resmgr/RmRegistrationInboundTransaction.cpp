/*
 * Handles a request to register or unregister a scheduler for resource manager events. The
 * parameters and the registration are decoded, the connection's user must be an administrator, and
 * the registrations list is changed under its guard. A new scheduler is then sent an event with
 * the known machines. The requester gets its answer first, and only after DONE are the connected
 * scheduling daemons told of the change.
 */
#include "RmRegistrationInboundTransaction.h"

#include <cerrno>
#include <ctime>

#include "api/common/AllMachinesRmEvent.h"
#include "api/common/RmRegistrationParms.h"
#include "config/CvCluster.h"
#include "net/PeerIdentity.h"
#include "ResMgrDaemon.h"
#include "ResMgrMachine.h"
#include "SchedulerRegistrationOutboundTransaction.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
// Without a cluster or a user name nobody is an administrator. The const_cast serves only to walk
// the list, which is not changed.
bool is_administrator(const string& user) {
  CvCluster* c = CvConfig::this_cluster;
  if (!c || user.empty()) return false;
  auto& admins = const_cast<Vector<string>&>(c->get_administrator_list());
  for (int i = 0; i < admins.size(); ++i)
    if (strcmpx(admins[i].c_str(), user.c_str()) == 0) return true;
  return false;
}

// Events go only to machines of the cluster's configuration.
bool is_configured_machine(const string& host) {
  if (host.empty()) return false;
  Machine* m = Machine::find_machine(host.c_str(), 1);
  if (!m) return false;
  auto* cm = dynamic_cast<CvMachine*>(m);
  // Evaluated before the reference from find_machine is dropped, since the record must not be used
  // after that. A machine that is known but not current is refused.
  bool ok = cm && cm->isCurrent();
  m->rel_ref(__PRETTY_FUNCTION__);
  return ok;
}

// Each snapshot entry comes with a reference under the "MachineSync" label, which the loop must
// drop for every machine, including those it skips.
void tell_schedds(SchedulerRegistration* reg, int action) {
  for (Machine* m : Machine::snapshot("MachineSync")) {
    auto* rm = dynamic_cast<ResMgrMachine*>(m);
    if (rm) {
      string label = string::format("lock for machine %s", rm->name());
      TracedLock g(rm->recordLock(), TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, label.c_str());
      bool connected = rm->isCurrent() && (rm->flags() & ResMgrMachine::CONNECTED);
      // The lock covers only the test. It is released before the transaction is built and queued,
      // so a daemon that disconnects in between may still have one queued.
      g.release();
      if (connected) {
        auto* t = new SchedulerRegistrationOutboundTransaction();
        t->get_ref(__PRETTY_FUNCTION__);
        t->addSchedulerRegistration(reg);
        t->action(action);
        rm->queueSchedd(t);
        t->rel_ref(__PRETTY_FUNCTION__);
      }
    }
    m->rel_ref("MachineSync");
  }
}
}  // namespace

// Each check in the chain sets answer, and control then falls through to one common reply and
// cleanup. A refusal is therefore still answered and both references are still dropped.
void RmRegistrationInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  ResMgrDaemon* d = ResMgrDaemon::theResMgr;
  dprintfx(D_FULLDEBUG, "Got register for events command\n");
  auto* parms = new RmRegistrationParms(CMD_FROM_USER);
  parms->get_ref(fn);
  SchedulerRegistration* reg = SchedulerRegistration::createNew();
  reg->get_ref(fn);
  // Starts as FAILED, so a request that cannot be decoded is answered with a failure without
  // setting it in those branches.
  int answer = FAILED;
  bool unregister = false;
  stream->decode();
  Element* e = parms;
  if (!Element::route_decode(*stream, e) || !parms->verify_content()) {
    dprintfx(D_ALWAYS, "Could not receive registration parms, errno=%d.\n", errno);
  } else if (!reg->routeFastPath(*stream) || !stream->skiprecord()) {
    dprintfx(D_ALWAYS, "Could not receive registration data, errno=%d.\n", errno);
  } else {
    unregister = parms->operation() == RmRegistrationParms::UNREGISTER;
    // The connection says who asks; the name in the parameters is the
    // sender's own word.
    CmdUser = peer && peer->authenticated ? peer->user : string();
    // Used only in the log lines; the decision rests on CmdUser.
    int uid = peer ? static_cast<int>(peer->uid) : -1;
    if (CmdUser.empty()) {
      dprintfx(D_ALWAYS, "%s User %s(%d) is not valid on this host.\n", fn, parms->Name.c_str(), uid);
      answer = USER_NOT_VALID;
    } else if (!is_administrator(CmdUser)) {
      dprintfx(D_ALWAYS, "%s User %s(%d) is not a Corvane administrator.\n", fn, CmdUser.c_str(), uid);
      answer = NOT_ADMINISTRATOR;
    } else if (!d) {
      answer = FAILED;
    } else if (unregister) {
      SchedulerRegistrationsGuard registrationsHold(d->registrations(), "scheduler_registrations", fn);
      bool removed = d->registrations().removeSchedulerRegistration(reg->scheduler_id());
      // Read under the same guard as the removal, as another thread's change could otherwise
      // replace the result. It separates an unavailable registration file (FAILED) from an unknown
      // scheduler ID (NOT_REGISTERED).
      bool failed = d->registrations().lastChangeFailed();
      registrationsHold.release();
      if (removed) {
        answer = DONE;
      } else if (failed) {
        dprintfx(D_ALWAYS,
                 "%s Request to unregister scheduler \"%s\" failed: the registration file is not "
                 "available.\n",
                 fn, reg->scheduler_id().c_str());
        answer = FAILED;
      } else {
        dprintfx(D_ALWAYS,
                 "%s Request to unregister scheduler failed. Scheduler ID \"%s\" is not registered.\n", fn,
                 reg->scheduler_id().c_str());
        answer = NOT_REGISTERED;
      }
    } else if (!is_configured_machine(reg->scheduler_hostname())) {
      dprintfx(D_ALWAYS,
               "%s Request to register scheduler \"%s\" refused: %s is not a machine of the cluster.\n", fn,
               reg->scheduler_id().c_str(), reg->scheduler_hostname().c_str());
      answer = FAILED;
    } else {
      // Stamped with this host's time before the registration is added, so the stored entry
      // carries it.
      reg->set_registration_time(time(nullptr));
      dprintfx(D_ALWAYS, "Registering scheduler id=%s, hostname=%s, port=%d, registration_time=%d\n",
               reg->scheduler_id().c_str(), reg->scheduler_hostname().c_str(), reg->scheduler_port(),
               static_cast<int>(reg->registration_time()));
      SchedulerRegistrationsGuard registrationsHold2(d->registrations(), "scheduler_registrations", fn);
      int added = d->registrations().addSchedulerRegistration(reg);
      registrationsHold2.release();
      if (!added) {
        dprintfx(D_ALWAYS,
                 "%s Request to register scheduler \"%s\" failed: the registration file is not "
                 "available.\n",
                 fn, reg->scheduler_id().c_str());
        answer = FAILED;
      } else {
        dprintfx(D_FULLDEBUG, "%s Send CVR_ALL_MACHINES_EVENT.\n", fn);
        auto* all = new AllMachinesRmEvent;
        // Names the new scheduler in the event, as the others in the list have no need of this
        // full set.
        all->schedulerId(reg->scheduler_id());
        for (Machine* m : Machine::snapshot("MachineSync")) {
          if (auto* cm = dynamic_cast<CvMachine*>(m)) all->addMachine(cm);
          m->rel_ref("MachineSync");
        }
        // The guard is taken afresh because it was released after the add, so the walk over the
        // machines above runs without holding up the registrations list.
        SchedulerRegistrationsGuard registrationsHold3(d->registrations(), "scheduler_registrations", fn);
        d->registrations().queueEvent(all);
        registrationsHold3.release();
        answer = DONE;
      }
    }
  }
  stream->encode();
  status = stream->route(answer) && stream->endofrecord(1);
  if (!status) dprintfx(D_ALWAYS, "Could not send ack after receiving registration data, errno=%d.\n", errno);
  // Depends on answer and not on status: the list has changed even if the acknowledgement could
  // not be sent, so the daemons must still hear of it. For a removal, reg is the registration
  // decoded from the request.
  if (answer == DONE)
    tell_schedds(reg, unregister ? SchedulerRegistrationOutboundTransaction::SCHEDULER_REGISTRATION_REMOVE
                                 : SchedulerRegistrationOutboundTransaction::SCHEDULER_REGISTRATION_ADD);
  reg->rel_ref(fn);
  parms->rel_ref(fn);
}
