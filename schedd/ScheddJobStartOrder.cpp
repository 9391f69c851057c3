/*
 * Builds, on the sending side, the payload that starts a step, and acts on the outcome of its
 * delivery. The constructor takes a step reference and picks the form of the job from the oldest
 * peer version: the Job object, or bytes that build_job_buffer encodes in advance. Both reports
 * work through the KmDaemon singleton and do nothing without it. reportSuccess uses the step
 * pointer, while reportFailure looks the step up again by id and hands that id to a new thread.
 */
#include "ScheddJobStartOrder.h"

#include "api/common/UpdateStepRmEvent.h"
#include "api/common/SchedulerRegistrationManager.h"
#include "net/Machine.h"
#include "net/TransAction.h"
#include "job/JobStep.h"
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "TrimJobStepTx.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"
#include "api/common/SchedulerRegistrationsGuard.h"

namespace {
constexpr char kCtor[] = "ScheddJobStartOrder::ScheddJobStartOrder(KmStep*, Boolean)";
constexpr char kDtor[] = "virtual ScheddJobStartOrder::~ScheddJobStartOrder()";
constexpr char kFailed[] = "HierarchicalJobStartFailed";

// The job as the oldest peer reads it, with only the step being started.
// REQUIRES the step's write lock.
void build_job_buffer(KmStep* step, int version, std::vector<char>& buffer) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  s.routeFlag(ScheddJobStartOrder::kJobBufferRoute);
  s.setCommonVersion(version);
  // While trim is the thread's current route transaction, routing the whole job emits this one
  // step. The previous transaction must be put back before trim is deleted, or the thread would
  // keep a dangling pointer.
  auto* trim = new TrimJobStepTx(step->id());
  TransAction* previous = set_current_route_transaction(trim);
  Thread* self = Thread::getThread();
  // Marks this thread as the write lock's holder for the routing below. The mark is reset to -1
  // afterwards rather than to its old value, so the caller has to save and restore it.
  step->write_lock_holder = self ? self->number() : -1;
  Element* e = step->job();
  bool ok = e && s.route(e) && s.endofrecord(1);
  step->write_lock_holder = -1;
  set_current_route_transaction(previous);
  delete trim;
  if (!ok) {
    dprintfx(D_ALWAYS, "JOB_START: job buffer for step %s could not be built.\n", step->id().c_str());
    // An empty buffer is the only sign of failure the constructor gets; a step without a job ends
    // here too.
    buffer.clear();
    return;
  }
  const std::string& bytes = out->bytes();
  buffer.assign(bytes.begin(), bytes.end());
}
}  // namespace

ScheddJobStartOrder::ScheddJobStartOrder(KmStep* s, int flag) : JobStartOrder(flag), step(s) {
  if (!step) return;
  step->get_ref(kCtor);
  int v = step->getOldestCVVersion();
  set_oldest_cv_version(v);
  if (v < CV_VERSION_JOB_BUFFER) {
    dprintfx(D_HIERARCHICAL, "JOB_START: job buffer is disabled for step %s.\n", step->id().c_str());
    setJob(step->job());
  } else {
    dprintfx(D_HIERARCHICAL, "JOB_START: job buffer is enabled for step %s.\n", step->id().c_str());
    // The caller holds the step's write lock; routing the step into the
    // buffer must not take it again on this thread, and must give the
    // holder back as the caller had it.
    int holder = step->write_lock_holder;
    build_job_buffer(step, v, get_job_buffer());
    step->write_lock_holder = holder;
    // A buffer that could not be built is replaced by the job itself.
    if (get_job_buffer().empty()) {
      // The version is lowered to just under the limit so that it agrees with the payload:
      // versions below CV_VERSION_JOB_BUFFER go with the Job object.
      set_oldest_cv_version(CV_VERSION_JOB_BUFFER - 1);
      setJob(step->job());
    }
  }
  setStepId(step->id());
}

ScheddJobStartOrder::ScheddJobStartOrder(int flag) : JobStartOrder(flag) {}

ScheddJobStartOrder::~ScheddJobStartOrder() {
  // An order made by the allocation hook has a null step and so no reference to give back.
  if (step) step->rel_ref(kDtor);
}

JobStartOrder* ScheddJobStartOrder::allocScheddJobStartOrder(int flag) { return new ScheddJobStartOrder(flag); }

void ScheddJobStartOrder::reportSuccess() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d || !step) return;
  const char* fn = "virtual void ScheddJobStartOrder::reportSuccess()";
  dprintfx(D_FULLDEBUG, "%s: Sending update_step_event to resource manager for %s\n", fn, getStepId().c_str());
  auto* event = new UpdateStepRmEvent;
  event->step(step);
  SchedulerRegistrationsGuard registrationsHold(*d->_scheduler_registrations, "scheduler_registrations", fn);
  d->_scheduler_registrations->queueEvent(event);
}

void ScheddJobStartOrder::reportFailure() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  if (!d) return;
  const char* fn = "virtual void ScheddJobStartOrder::reportFailure()";
  // A successful lookup comes with a step reference, which each later return path gives back under
  // the same label.
  ScheddStep* ss = d->findStep(getStepId(), kFailed);
  if (!ss) {
    dprintfx(D_ALWAYS, "%s: The schedd Step is not found for the step (%s).\n", fn, getStepId().c_str());
    return;
  }
  if (!ss->step) {
    dprintfx(D_ALWAYS, "%s: The Step object is not found for the step (%s).\n", fn, getStepId().c_str());
    ss->rel_stepRef(kFailed);
    return;
  }
  string name;
  int code = 0;
  // Only the first failed machine is named, and only for the log; the vacate below is by step and
  // runs whether or not the machine is known.
  getErrorMachine(0, name, code);
  if (Machine* m = Machine::find_machine(name.c_str(), 1)) {
    dprintfx(D_ALWAYS, "The Step (%s) is being rejected due to error(%s) on node (%s).\n", getStepId().c_str(),
             hicErrorString(code), name.c_str());
    m->rel_ref(fn);
  } else {
    dprintfx(D_ALWAYS, "%s: The Machine object for machine(%s) is NOT found for step %s.\n", fn, name.c_str(),
             getStepId().c_str());
  }
  auto* ids = new Vector<string>(0, 5);
  ids->insert(getStepId());
  ThreadAttrs attrs;
  int rc = Thread::start(attrs, &KmDaemon::forceVacatesThread, ids, 0, "KmDaemon::forceVacatesThread");
  if (rc < 0) {
    dprintfx(D_ALWAYS, "%s: Cannot start new thread to vacate steps. rc = %d.\n", fn, rc);
    // The thread never started, so the list of ids is still owned here.
    delete ids;
  }
  ss->rel_stepRef(kFailed);
}
