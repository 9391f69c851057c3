/*
 * Receives a list of scheduler registrations with one action and replaces, extends or reduces the
 * daemon's registrations accordingly. The sender check refuses peers that are not cluster daemons;
 * the command itself decodes the list, then the action, and changes nothing unless both arrive.
 * Adding also walks the job tree and queues to each new registration an event with the jobs that
 * concern it. For that the tree lock is taken first and the registrations lock inside it; removal
 * needs only the second.
 */
#include "SchedulerRegistrationInboundTransaction.h"

#include "api/common/AllJobsRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "ScheddJob.h"
#include "sdo/CvStream.h"
#include "util/Debug.h"
#include "ScheddLockGuards.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
const char* const kFn = "virtual void SchedulerRegistrationInboundTransaction::do_command()";

// A job concerns a scheduler when it has no scheduler id or the scheduler's;
// a scheduler without id (the resource manager) is concerned by every job.
bool concerns(const Job* job, const string& scheduler_id) {
  // For scheduler "A", jobs with id "A" or no id match and a job with id "B" does not.
  return scheduler_id.empty() || job->schedulerId().empty() ||
         strcmpx(job->schedulerId().c_str(), scheduler_id.c_str()) == 0;
}
}  // namespace

SchedulerRegistrationInboundTransaction::SchedulerRegistrationInboundTransaction() {
  // The list is marked as not owning its entries, since addRegistrations hands the same pointers
  // to the manager.
  _scheduler_registrations.notOwner();
  _scheduler_registrations.donotLocate();
}

SchedulerRegistrationInboundTransaction::~SchedulerRegistrationInboundTransaction() {
  _scheduler_registrations.clearList();
}

int SchedulerRegistrationInboundTransaction::commandFilter() {
  if (is_cluster_daemon(peerIdentity())) return 0;
  // The machine may be null here, hence the substitute text for its name.
  dprintfx(D_ALWAYS, "%s: refusing scheduler registrations from %s: the sender is not a cluster daemon.\n",
           kFn, machine ? machine->name() : "an unknown peer");
  return 1;
}

const char* SchedulerRegistrationInboundTransaction::actionName(int action) {
  switch (action) {
    case SCHEDULER_REGISTRATION_REPLACE:
      return "SCHEDULER_REGISTRATION_REPLACE";
    case SCHEDULER_REGISTRATION_ADD:
      return "SCHEDULER_REGISTRATION_ADD";
    case SCHEDULER_REGISTRATION_REMOVE:
      return "SCHEDULER_REGISTRATION_REMOVE";
    default:
      return "UNKNOWN";
  }
}

void SchedulerRegistrationInboundTransaction::do_command() {
  dprintfx(D_ALWAYS, "Receive SchedulerRegistrationInbound.\n");
  dprintfx(D_COMMAND_TRACE, "@@@ SchedulerRegistration\n");
  stream->decode();
  // The list comes before the action on the stream, so the sender must write them in that order;
  // when the list fails, the action is not read.
  status = _scheduler_registrations.decodeFastPath(*stream);
  if (!status)
    dprintfx(D_FULLDEBUG, "%s: unable to receive the list of SchedulerRegistration objects\n", kFn);
  if (status) {
    status = stream->route(_scheduler_registrations_action);
    if (!status) dprintfx(D_FULLDEBUG, "%s: unable to receive _scheduler_registrations_action\n", kFn);
  }
  if (!status) {
    // Half a list with no action to go with it: leave the registrations as
    // they are.
    _scheduler_registrations.clearList();
    return;
  }
  stream->skiprecord();
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = _scheduler_registrations.next(c); r; r = _scheduler_registrations.next(c))
    dprintfx(D_ALWAYS, "SchedulerRegistration = <%s, %s, %d>, action = %s\n", r->scheduler_id().c_str(),
             r->scheduler_hostname().c_str(), r->scheduler_port(),
             actionName(_scheduler_registrations_action));

  KmDaemon* d = KmDaemon::theKmDaemon;
  SchedulerRegistrationManager* m = d ? d->_scheduler_registrations : nullptr;
  if (!m) return;
  const int action = _scheduler_registrations_action;
  const bool adds = action == SCHEDULER_REGISTRATION_REPLACE || action == SCHEDULER_REGISTRATION_ADD;
  auto apply = [&] {
    SchedulerRegistrationsGuard registrationsHold(*m, "scheduler_registrations", kFn);
    switch (action) {
      case SCHEDULER_REGISTRATION_REPLACE:
        // Removal and refill happen under one hold of the registrations lock, so a thread that
        // takes this lock never finds the set half replaced. An empty list with this action leaves
        // no registrations.
        m->destroySchedulerRegistrations();
        addRegistrations(d);
        break;
      case SCHEDULER_REGISTRATION_ADD:
        addRegistrations(d);
        break;
      case SCHEDULER_REGISTRATION_REMOVE:
        // The logging loop above left the shared cursor at the end of the list; null makes the
        // walk start again at the first entry.
        c = nullptr;
        for (SchedulerRegistration* r = _scheduler_registrations.next(c); r;
             r = _scheduler_registrations.next(c))
          m->removeSchedulerRegistration(r->scheduler_id());
        break;
      default:
        dprintfx(D_ALWAYS, "%s: ERROR: unrecognized scheduler_registrations_action = %d\n", kFn, action);
        break;
    }
    registrationsHold.release();
  };
  // The tree lock is taken only for the actions that add.
  if (adds) {
    // addRegistrations walks the job tree, so the tree is held shared around the whole change. An
    // unrecognized action takes the other branch and ends in the error message.
    ScheddTreeGuard treeLock(*d, TracedLock::READ, "SchedulerRegistrationInboundTransaction::do_command");
    apply();
    treeLock.release();
  } else {
    apply();
  }
}

// Call with the tree lock and the registrations lock held, in that order; this method takes
// neither itself.
void SchedulerRegistrationInboundTransaction::addRegistrations(KmDaemon* d) {
  SchedulerRegistrationManager* m = d->_scheduler_registrations;
  ContextList<SchedulerRegistration>::cursor_t c = nullptr;
  for (SchedulerRegistration* r = _scheduler_registrations.next(c); r; r = _scheduler_registrations.next(c)) {
    m->addSchedulerRegistration(r);
    auto* all = new AllJobsRmEvent;
    // This reference keeps the event alive through the count check and the queueing, until the
    // matching rel_ref below.
    all->get_ref(kFn);
    all->schedulerId(r->scheduler_id());
    // The tree is held shared: walk it with a level vector of our own.
    BT_Path::Levels v(0, 5);
    // Tree entries without a job are skipped.
    for (ScheddJob* sj = d->globalScheddJobTreePath.locate_first(v); sj;
         sj = d->globalScheddJobTreePath.locate_next(v))
      if (sj->_job && concerns(sj->_job, r->scheduler_id())) all->addJob(sj->_job);
    // When no job concerns the scheduler, nothing is queued and the event is just released.
    if (all->count() > 0) {
      dprintfx(D_FULLDEBUG, "Send CVR_ALL_JOBS_EVENT to the new registered process, job cont is %d.\n",
               all->count());
      // To the new registration alone: through queueEvent an event for a
      // scheduler without id would reach every registered scheduler with
      // jobs that are not theirs.
      m->queueEventTo(all, r);
    }
    all->rel_ref(kFn);
  }
}
