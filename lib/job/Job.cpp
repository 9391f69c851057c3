/*
 * Creates, counts, routes and identifies a job. Plain fields travel through two tables, the second
 * written only when it has content; credentials, cluster information and the step list follow as
 * objects. On arrival decode reads the steps in place and do_insert stores the other fields. Jobs
 * are reference counted: the rel_ref that brings the count to 0 deletes the job, so a caller must
 * not touch it after giving up its reference.
 */
#include "job/Job.h"

#include <cstdlib>

#include "job/FieldTable.h"
#include "sdo/CvStream.h"

namespace {
using model::Field;
// The two bounds on _step_type make take_field refuse a value outside BATCH to INTERACTIVE,
// leaving the member as it was.
const Field<Job> kFields[] = {
    {CV_VarJobNumber, "CV_VarJobNumber", &Job::_number},
    {CV_VarJobScheddHost, "CV_VarJobScheddHost", &Job::_schedd_host},
    {CV_VarJobId, "CV_VarJobId", &Job::_id},
    {CV_VarJobName, "CV_VarJobName", &Job::_name},
    {CV_VarJobSubmitHost, "CV_VarJobSubmitHost", &Job::_submit_host},
    {CV_VarJobQueueDate, "CV_VarJobQueueDate", &Job::_queue_date},
    {CV_VarJobStepType, "CV_VarJobStepType", &Job::_step_type, Job::BATCH, Job::INTERACTIVE},
    {CV_VarJobSchedulerId, "CV_VarJobSchedulerId", &Job::_scheduler_id},
    {CV_VarJobApiPort, "CV_VarJobApiPort", &Job::_api_port},
    {CV_VarJobQueueKey, "CV_VarJobQueueKey", &Job::_queue_key},
    {CV_VarJobCompletionDate, "CV_VarJobCompletionDate", &Job::_completion_date},
    {CV_VarJobExecutables, "CV_VarJobExecutables", &Job::_executables},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
// Fields written only when they hold something.
const Field<Job> kOptionalFields[] = {
    {CV_VarJobClusterInput, "CV_VarJobClusterInput", &Job::_cluster_input},
};
constexpr int kOptionalCount = sizeof kOptionalFields / sizeof kOptionalFields[0];
const SpecificationName kOtherNames[] = {
    {CV_VarJobSteps, "CV_VarJobSteps"},
    {CV_VarJobCredential, "CV_VarJobCredential"},
    {CV_VarJobSubmittingCredential, "CV_VarJobSubmittingCredential"},
    {CV_VarJobClusterInfo, "CV_VarJobClusterInfo"},
    {CV_VarJobScheddFlags, "CV_VarJobScheddFlags"},
    {CV_VarJobMoveSpoolStepCount, "CV_VarJobMoveSpoolStepCount"},
};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    model::register_field_names(kOptionalFields, kOptionalCount);
    register_specification_names(kOtherNames, sizeof kOtherNames / sizeof kOtherNames[0]);
  }
} g_names;
Context* make_job() {
  return Job::createNew();
}
ContextRegistrar g_reg(CV_JobType, make_job);
const char kEncode[] = "virtual int Job::encode(CvStream&)";
}  // namespace

Job* (*Job::_allocFcn)() = nullptr;

// The registered factory comes through here too, so an installed _allocFcn also supplies the jobs
// made by type code.
Job* Job::createNew() {
  return _allocFcn ? _allocFcn() : new Job;
}

Job::Job() : _steps(this) {}

Job::~Job() {
  _steps.list().clearList();
  credential(nullptr);
  submittingCredential(nullptr);
  clusterInfo(nullptr);
  delete _job_lock.load(std::memory_order_acquire);
}

// Two threads asking at once may both make a lock: the first to store its
// own wins and the other's is dropped unused.
Semaphore& Job::makeJobLock() {
  auto* fresh = new Semaphore(1, 0);
  Semaphore* seen = nullptr;
  if (_job_lock.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return *fresh;
  // The failed exchange has put the winner's pointer in seen, so both callers end up with the same
  // lock.
  delete fresh;
  return *seen;
}

int Job::get_ref(const char* label) {
  string who = _id + string::format("(%p)", static_cast<void*>(this));
  int n = ++ref_count_;
  dprintfx(D_REFCOUNT, "+REF(JOB): %s: count incremented to %d, label %s.\n", who.c_str(), n,
           label ? label : "NULL");
  return n;
}

int Job::rel_ref(const char* label) {
  // The name and address are copied before the count drops, because the job may be gone when the
  // trace is written: from a count of 1, n becomes 0 and the delete runs before the message.
  string who = _id;
  void* self = this;
  int n = --ref_count_;
  if (n < 0) abort();
  if (n == 0) delete this;
  if (dprintf_flag_is_set(D_REFCOUNT)) {
    who += string::format("(%p)", self);
    dprintfx(D_REFCOUNT, "-REF(JOB): %s: count decremented to %d, label %s.\n", who.c_str(), n,
             label ? label : "NULL");
  }
  return n;
}

void Job::credential(Credential* c) {
  _credential = Ref<Credential>(c, __PRETTY_FUNCTION__);
}

void Job::submittingCredential(Credential* c) {
  _submitting_credential = Ref<Credential>(c, __PRETTY_FUNCTION__);
}

void Job::clusterInfo(Context* info) {
  _cluster_info = Ref<Context>(info, __PRETTY_FUNCTION__);
}

const string& Job::resmgrjobid() {
  // With _schedd_host h1, _number 7 and no _id yet, _id becomes h1.7 and the result h1.7@h1. The
  // derived _id is kept, so a later change of number does not alter it; _resmgr_id is rebuilt on
  // each call, and a reference returned earlier sees the new text.
  if (_id.empty()) _id = _schedd_host + "." + string(_number);
  _resmgr_id = _id + "@" + _schedd_host;
  return _resmgr_id;
}

bool Job::containScaleAcrossStep() {
  cursor_t c = nullptr;
  // Only the first step is examined; a job without steps answers false.
  Step* first = getFirstJobStep(c);
  return first && first->stepVars().flagIsSet(STEPVARS_FLAG_SCALE_ACROSS);
}

Step* Job::getFirstCoscheduleStep(cursor_t& cursor) {
  for (Step* s = getFirstJobStep(cursor); s; s = getNextJobStep(cursor))
    if (s->stepVars().flagIsSet(STEPVARS_FLAG_COSCHEDULE)) return s;
  return nullptr;
}

Step* Job::getNextCoscheduleStep(cursor_t& cursor) {
  // The search goes on from the cursor, so it must be the one getFirstCoscheduleStep was given.
  for (Step* s = getNextJobStep(cursor); s; s = getNextJobStep(cursor))
    if (s->stepVars().flagIsSet(STEPVARS_FLAG_COSCHEDULE)) return s;
  return nullptr;
}

int Job::enableRoute() {
  return route_admits(this);
}

int Job::matches(Element* k) {
  if (!k || k->type() != CV_StringType) return 0;
  string t;
  k->to_string(t);
  return t == _id;
}

int Job::encode(CvStream& s) {
  if (!model::put_fields(s, *this, kFields, kCount, kEncode)) return 0;
  // Empty cluster input and null objects are left out of the record, whereas the step list at the
  // end is sent even when it has no steps.
  if (_cluster_input.size() > 0 && !model::put_fields(s, *this, kOptionalFields, kOptionalCount, kEncode)) return 0;
  if (_credential && !model::put_object(s, CV_VarJobCredential, *_credential, kEncode)) return 0;
  if (_submitting_credential &&
      !model::put_object(s, CV_VarJobSubmittingCredential, *_submitting_credential, kEncode))
    return 0;
  if (_cluster_info && !model::put_object(s, CV_VarJobClusterInfo, *_cluster_info, kEncode)) return 0;
  return model::put_object(s, CV_VarJobSteps, _steps.list(), kEncode);
}

int Job::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarJobSteps) return s.route(static_cast<Element&>(_steps.list()));
  return Context::decode(id, s);
}

int Job::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarJobCredential:
    case CV_VarJobSubmittingCredential: {
      auto* c = dynamic_cast<Credential*>(value);
      // dynamic_cast gives null for a null element as well as for one of another type, so either
      // is refused and the held credential stays.
      if (!c) return 0;
      if (id == CV_VarJobCredential)
        credential(c);
      else
        submittingCredential(c);
      return 1;
    }
    case CV_VarJobClusterInfo: {
      auto* info = dynamic_cast<Context*>(value);
      if (!info) return 0;
      clusterInfo(info);
      return 1;
    }
    default: {
      int r = model::take_field(*this, kFields, kCount, id, value);
      // The second table is tried on -1 but not on 0, so a corrupt value is not mistaken for an
      // unknown field. An identifier in neither table ends as 1 and is ignored.
      if (r < 0) r = model::take_field(*this, kOptionalFields, kOptionalCount, id, value);
      return r < 0 ? 1 : r;
    }
  }
}

Element* Job::fetch(CV_Specification id) {
  Element* e = model::fetch_field(*this, kFields, kCount, id);
  // Credentials, cluster information and steps are in neither table, so asking for them here gives
  // null.
  return e ? e : model::fetch_field(*this, kOptionalFields, kOptionalCount, id);
}

int Job::routeFastPath(CvStream& s) {
  return Context::route(s);
}
