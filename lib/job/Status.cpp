/*
 * Tracks one machine's progress with a step and carries it between peers. Plain values go through
 * the kFields table, the two usage records are embedded and decoded in place, and the dispatch
 * usage is a shared, counted object that is replaced rather than rewritten. The tagged form and
 * the fast path follow the same rule: what the sender leaves out, the receiver keeps. Assignment
 * builds on update, which by itself leaves the dispatch usage untouched.
 */
#include "job/Status.h"

#include <sys/resource.h>

#include <ctime>

#include "job/FieldTable.h"
#include "sdo/ProtocolVersion.h"
#include "thread/Process.h"

namespace {
using model::Field;
// The state and level entries also name their first and last enumerators, so an enumerator added
// at the end of either enum needs its bound moved here.
const Field<Status> kFields[] = {
    {CV_VarStatusState, "CV_VarStatusState", &Status::_state, Status::STATE_IDLE,
     Status::STATE_MIGRATE_TERMINATING},
    {CV_VarStatusOldState, "CV_VarStatusOldState", &Status::_old_state, Status::STATE_IDLE,
     Status::STATE_MIGRATE_TERMINATING},
    {CV_VarStatusMessageLevel, "CV_VarStatusMessageLevel", &Status::_message_level, Status::MSG_NONE,
     Status::MSG_ERROR},
    {CV_VarStatusMessages, "CV_VarStatusMessages", &Status::_messages},
    {CV_VarStatusExitStatus, "CV_VarStatusExitStatus", &Status::_exit_status},
    {CV_VarStatusStartTime, "CV_VarStatusStartTime", &Status::_start_time},
    {CV_VarStatusPower, "CV_VarStatusPower", &Status::_power},
    {CV_VarStatusGIPS, "CV_VarStatusGIPS", &Status::_gips},
    {CV_VarStatusGBS, "CV_VarStatusGBS", &Status::_gbs},
    {CV_VarStatusCPI, "CV_VarStatusCPI", &Status::_cpi},
};
constexpr int kCount = sizeof kFields / sizeof kFields[0];
const SpecificationName kObjectNames[] = {
    {CV_VarStatusStarterUsage, "CV_VarStatusStarterUsage"},
    {CV_VarStatusStepUsage, "CV_VarStatusStepUsage"},
    {CV_VarStatusDispatchUsage, "CV_VarStatusDispatchUsage"},
};
struct Names {
  Names() {
    model::register_field_names(kFields, kCount);
    register_specification_names(kObjectNames, 3);
    register_type_name(CV_StatusType, "Status");
  }
} g_names;
Context* make() {
  return new Status;
}
ContextRegistrar g_reg(CV_StatusType, make);
const char kEncode[] = "virtual int Status::encode(CvStream&)";
const char kLabel[] = "Status";

// Indexed by the numeric state, so the order must match state_code, including the placeholder at
// 9. A value past the table, such as 25, is shown as UNKNOWN by stateName.
const char* const kStateNames[] = {
    "IDLE",           "PENDING",          "READY",           "SOME_RUNNING",   "RUNNING",
    "SUSPENDED",      "COMPLETE_PENDING", "REJECT_PENDING",  "REMOVE_PENDING", "UNUSED_STATE_0",
    "VACATE_PENDING", "COMPLETED",        "REJECTED",        "REMOVED",        "MACHINE_DOWN",
    "VACATED",        "CANCELED",         "UNINITIALIZED",   "PREEMPTED",      "PREEMPT_PENDING",
    "RESUME_PENDING", "MIGRATE_PENDING",  "MIGRATE_RUNNING", "MIGRATE_PAUSED", "MIGRATE_TERMINATING",
};
}  // namespace

Status::Status() = default;

Status::~Status() {
  dispatchUsage(nullptr);
}

Status& Status::operator=(const Status& other) {
  if (&other == this) return *this;
  // update does not touch the dispatch usage, so it is shared in a separate step. The status file
  // binding is not copied and stays with this object.
  update(other);
  dispatchUsage(other._dispatch_usage.get());
  return *this;
}

const char* Status::stateName(state_code s) {
  int i = static_cast<int>(s);
  if (i < 0 || i >= static_cast<int>(sizeof kStateNames / sizeof kStateNames[0])) return "UNKNOWN";
  return kStateNames[i];
}

void Status::state(state_code s) {
  // Only one earlier state is kept: going from IDLE to RUNNING to COMPLETED leaves RUNNING as the
  // old one. Setting the same state twice makes both equal.
  _old_state = _state;
  _state = s;
}

int Status::isTerminated() const {
  switch (_state) {
    case STATE_PENDING:
    case STATE_READY:
    case STATE_SOME_RUNNING:
    case STATE_RUNNING:
    case STATE_SUSPENDED:
    case STATE_PREEMPTED:
    case STATE_PREEMPT_PENDING:
    case STATE_RESUME_PENDING:
      return 0;
    // States not listed above count as terminated, IDLE among them, so a new state in which the
    // step may still run has to be added to the list.
    default:
      return 1;
  }
}

void Status::setMessage(const string& text, msg_level_code level) {
  _messages.insert(text);
  // An INFO message after an ERROR leaves the level at ERROR; only clearMessages lowers it,
  // together with dropping the texts.
  if (level > _message_level) _message_level = level;
}

void Status::clearMessages() {
  _messages.clear();
  _message_level = MSG_NONE;
}

void Status::update(const Status& s) {
  if (&s == this) return;
  _state = s._state;
  _old_state = s._old_state;
  _message_level = s._message_level;
  _messages = s._messages;
  _exit_status = s._exit_status;
  _start_time = s._start_time;
  _power = s._power;
  _gips = s._gips;
  _gbs = s._gbs;
  _cpi = s._cpi;
  // The true argument brings the extra value along with the eighteen usage values.
  _starter_usage.assign(s._starter_usage, true);
  _step_usage.assign(s._step_usage, true);
}

void Status::accumRusage(const Rusage& child) {
  _step_usage.accumUsage(child);
}

void Status::accumRusage(const Process* child) {
  if (!child) return;
  // The system record is converted in a temporary first, because set on the step's usage would
  // replace the total instead of adding to it.
  Rusage r;
  r.set(child->usage());
  _step_usage.accumUsage(r);
}

void Status::setStarterRusage() {
  struct rusage ru {};
  // The figures are replaced, not added, so repeated calls do not count usage twice. If getrusage
  // fails, the earlier figures stay.
  if (getrusage(RUSAGE_SELF, &ru) == 0) _starter_usage.set(ru);
}

void Status::dispatchUsage(DispatchUsage* du) {
  // Because the new reference exists before the old one goes, passing the usage that is already
  // current cannot destroy it.
  _dispatch_usage = Ref<DispatchUsage>(du, kLabel);
}

void Status::addVacateEvent() {
  if (DispatchUsage* du = _dispatch_usage.get()) du->update_event(1, "vacated", time(nullptr));
}

int Status::encode(CvStream& s) {
  if (!model::put_fields(s, *this, kFields, kCount, kEncode) ||
      !model::put_object(s, CV_VarStatusStarterUsage, _starter_usage, kEncode) ||
      !model::put_object(s, CV_VarStatusStepUsage, _step_usage, kEncode))
    return 0;
  // With no dispatch usage the field is simply absent, which is still a complete encoding.
  if (!_dispatch_usage) return 1;
  return model::put_object(s, CV_VarStatusDispatchUsage, *_dispatch_usage, kEncode);
}

int Status::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarStatusStarterUsage) return s.route(static_cast<Element&>(_starter_usage));
  if (id == CV_VarStatusStepUsage) return s.route(static_cast<Element&>(_step_usage));
  if (id == CV_VarStatusDispatchUsage) {
    // Read into a fresh usage: the current one may be shared with the step's
    // machine usage, which a status update must not rewrite.
    Element* e = nullptr;
    if (!Element::route_decode(s, e)) return 0;
    auto* du = dynamic_cast<DispatchUsage*>(e);
    if (!du) {
      release_element(e);
      return 0;
    }
    dispatchUsage(du);
    return 1;
  }
  return Context::decode(id, s);
}

int Status::do_insert(CV_Specification id, Element* value) {
  int r = model::take_field(*this, kFields, kCount, id, value);
  return r < 0 ? 1 : r;
}

Element* Status::fetch(CV_Specification id) {
  return model::fetch_field(*this, kFields, kCount, id);
}

int Status::routeFastPath(CvStream& s) {
  if (!s.route(_state) || !s.route(_old_state) || !s.route(_message_level) || !_messages.route(s) ||
      !s.route(_exit_status) || !s.route(_start_time) || !_starter_usage.routeFastPath(s) ||
      !_step_usage.routeFastPath(s))
    return 0;
  // A peer from before CV_VERSION_ENERGY takes any bit of the word for a
  // dispatch usage: it gets no figures. A stream that does not know its
  // peer's version (a buffer, a file) keeps them.
  const int peer = s.getCommonVersion();
  const bool figures =
      (peer <= 0 || peer >= CV_VERSION_ENERGY) && (_power != 0 || _gips != 0 || _gbs != 0 || _cpi != 0);
  // The word tells the reader what follows: 0 nothing, 1 a dispatch usage, 2 the energy figures, 3
  // the usage and then the figures. When decoding, the value computed here is overwritten by the
  // one read.
  int has = (_dispatch_usage ? kFastUsage : 0) | (figures ? kFastEnergy : 0);
  if (!s.route(has)) return 0;
  if (!s.decoding()) {
    if ((has & kFastUsage) && !_dispatch_usage->routeFastPath(s)) return 0;
    return (has & kFastEnergy) ? routeEnergyFigures(s) : 1;
  }
  // An unknown bit, such as 4, would announce data this reader cannot parse, so the read fails
  // instead of losing its place in the stream.
  if (has & ~(kFastUsage | kFastEnergy)) return 0;
  // As in the full form, a status sent without a dispatch usage leaves the
  // receiver's own in place; one sent without figures leaves its figures.
  if (has & kFastUsage) {
    // The usage is read into a new object and installed only when complete. On failure the local
    // reference drops it and the current dispatch usage stays.
    Ref<DispatchUsage> du(new DispatchUsage, kLabel);
    if (!du->routeFastPath(s)) return 0;
    dispatchUsage(du.get());
  }
  return (has & kFastEnergy) ? routeEnergyFigures(s) : 1;
}

int Status::routeEnergyFigures(CvStream& s) {
  // The local array serves both directions. When decoding, the members are set only after all four
  // values have arrived, so a short read leaves the old figures whole.
  double v[4] = {_power, _gips, _gbs, _cpi};
  for (double& x : v)
    if (!s.route(x)) return 0;
  if (s.decoding()) {
    _power = v[0];
    _gips = v[1];
    _gbs = v[2];
    _cpi = v[3];
  }
  return 1;
}
