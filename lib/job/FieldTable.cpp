/*
 * Reports the outcome of routing one field, and routes a member object behind its identifier for
 * the model classes' encode methods.
 */
#include "job/FieldTable.h"

namespace model {

void report_route(int ok, CV_Specification id, const char* function) {
  if (ok)
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), specification_name(id),
             static_cast<long>(id), function);
  else
    dprintfx(D_CATALOG | D_ALWAYS, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             specification_name(id), static_cast<long>(id), function);
}

int put_object(CvStream& s, CV_Specification id, Element& member, const char* function) {
  int spec = id;
  Element* e = &member;
  int ok = s.route(spec) && s.route(e);
  // Failures are reported even with tracing off, successes only under D_ROUTE.
  if (!ok || dprintf_flag_is_set(D_ROUTE)) report_route(ok, id, function);
  return ok;
}

}  // namespace model
