// The step's CPU limits on this node: scaling the task CPU limit to the
// tasks that run here, and the periodic test of the used CPU seconds against
// the hard and the soft limit.
#include <cstdint>

#include "job/DispatchUsage.h"
#include "job/StepVars.h"
#include "StartdStep.h"

namespace {
bool cpu_limit_set(int64_t limit) { return limit >= 1 && limit < INT64_MAX; }
}  // namespace

int64_t StartdStep::limitsFactor(int64_t limit) const {
  if (_taskcount == 1 || limit < 0 || limit == INT64_MAX) return limit;
  int64_t product = 0;
  if (__builtin_mul_overflow(limit, static_cast<int64_t>(_taskcount), &product)) return INT64_MAX;
  return product;
}

int StartdStep::jobLimits() const {
  return cpu_limit_set(hard_cpu_step_limit) || cpu_limit_set(soft_cpu_step_limit) ? 1 : 0;
}

int64_t StartdStep::cpuSecondsUsed() const {
  const DispatchUsage* d = _dispatch_usage.get();
  if (!d) return 0;
  const rusage64& ru = d->step_usage._ru;
  int64_t seconds = ru.ru_utime_sec + ru.ru_stime_sec + d->step_usage._extra;
  if (ru.ru_utime_usec + ru.ru_stime_usec > 999999) ++seconds;
  return seconds;
}

int StartdStep::job_limit_check() {
  int64_t used = cpuSecondsUsed();
  const CvLimit& limit = getStepVars().stepCpuLimit();
  if (!(Flags & 0x40) && cpu_limit_set(hard_cpu_step_limit) && used >= hard_cpu_step_limit) {
    Flags |= 0x40;
    redline_cpu(0, "task cpu hard", hard_cpu_step_limit, limit);
  }
  if (!(Flags & 0x20) && cpu_limit_set(soft_cpu_step_limit) && used >= soft_cpu_step_limit) {
    Flags |= 0x20;
    redline_cpu(1, "task cpu soft", soft_cpu_step_limit, limit);
  }
  return 0;
}
