/*
 * Carries two daemon-only fields through a job's encoding, fetching and inserting, and leaves
 * every other field to Job. Encoding adds them after Job's own fields, and only on a spool stream;
 * do_insert puts decoded values back. Separately, it creates jobs and tells whether one wants
 * mail.
 */
#include "KmJob.h"

#include "sdo/CvStream.h"
#include "sdo/FieldIdentifiers.h"
#include "spool/ObjectQueue.h"
#include "util/Debug.h"

namespace {
const char kEncode[] = "virtual int KmJobStructure::encode(CvStream&)";
const char kFetch[] = "virtual Element* KmJobStructure::fetch(CV_Specification)";

int route_traced(KmJobStructure& j, CvStream& s, CV_Specification id) {
  int ok = j.route_variable(s, id);
  if (ok)
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
             static_cast<long>(id), kEncode);
  else
    dprintfx(D_CATALOG | D_ALWAYS, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             specification_name(id), static_cast<long>(id), kEncode);
  return ok;
}
}  // namespace

int KmJobStructure::encode(CvStream& s) {
  int rc = Job::encode(s);
  // A failure in Job, or a stream not bound for the spool, ends here with Job's own result.
  if (!rc || s.routeFlag() != ObjectQueue::kSpoolRouteFlag) return rc;
  if (!route_traced(*this, s, CV_VarJobScheddFlags)) return 0;
  if (!route_traced(*this, s, CV_VarJobMoveSpoolStepCount)) return 0;
  return rc;
}

Element* KmJobStructure::fetch(CV_Specification id) {
  Element* e;
  switch (id) {
    case CV_VarJobScheddFlags:
      // The unsigned flags travel as a signed 64-bit value and do_insert casts them back, so even
      // the top bit survives.
      e = Element::allocate_int64(static_cast<int64_t>(schedd_flags));
      break;
    case CV_VarJobMoveSpoolStepCount:
      e = Element::allocate_int(movespool_step_count);
      break;
    default:
      e = Job::fetch(id);
  }
  if (!e)
    dprintfx(D_CATALOG | D_ALWAYS, 32, 4,
             "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
             dprintf_command(), kFetch, specification_name(id), static_cast<long>(id));
  return e;
}

int KmJobStructure::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarJobScheddFlags: {
      int64_t v = 0;
      // A null or unconvertible value leaves the field unchanged, yet the answer is still 1.
      if (value && value->to_int64(v)) schedd_flags = static_cast<uint64_t>(v);
      return 1;
    }
    case CV_VarJobMoveSpoolStepCount: {
      int v = 0;
      if (value && value->to_int(v)) movespool_step_count = v;
      return 1;
    }
    default:
      return Job::do_insert(id, value);
  }
}

Job* KmJob::createKmJob() {
  return new KmJob;
}

int KmJob::jobNotification() {
  cursor_t c = nullptr;
  // The first step that wants such mail decides; a job without steps gives 0.
  for (Step* s = getFirstJobStep(c); s; s = getNextJobStep(c)) {
    StepVars::notification_t n = s->getStepVars().notification();
    if (n != StepVars::NOTIFY_ERROR && n != StepVars::NOTIFY_NEVER) return 1;
  }
  return 0;
}
