/*
 * Routes a job-key range as two fields whose order is the stored format, and registers createNew
 * under the type number so that sets can be made by type.
 */
#include "JobKeySet.h"

#include "sdo/CvStream.h"
#include "util/Debug.h"

namespace {
ContextRegistrar g_factory(CV_JobKeySetType, JobKeySet::createNew);

int routed(int ok, const char* field, CV_Specification id) {
  const char* fn = "virtual int JobKeySet::routeFastPath(CvStream&)";
  if (ok)
    dprintfx(D_ROUTE, "%s: Routed %s (%ld) in %s\n", dprintf_command(), field, static_cast<long>(id), fn);
  else
    dprintfx(D_CATALOG | D_ALWAYS, 32, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n", dprintf_command(),
             field, static_cast<long>(id), fn);
  // Handed back unchanged, so routeFastPath stops at the first field that fails.
  return ok;
}
}  // namespace

int JobKeySet::routeFastPath(CvStream& s) {
  if (!routed(s.route(_name), "_name", CV_VarJobKeySet_name)) return 0;
  return routed(s.route(_job_key_range_start), "_job_key_range_start", CV_VarJobKeySet_job_key_range_start);
}
