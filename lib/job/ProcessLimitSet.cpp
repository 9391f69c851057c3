// Applying a step's process limit to the calling process.
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "job/ProcessLimit.h"

namespace {
// Maps the limit kinds to the system's RLIMIT_ numbers; a kind without a counterpart gives -1,
// which set treats as nothing to do and reports as success.
int rlimit_of(CvLimit::resource r) {
  switch (r) {
    case CvLimit::LIMIT_CPU: return RLIMIT_CPU;
    case CvLimit::LIMIT_FILE: return RLIMIT_FSIZE;
    case CvLimit::LIMIT_DATA: return RLIMIT_DATA;
    case CvLimit::LIMIT_STACK: return RLIMIT_STACK;
    case CvLimit::LIMIT_CORE: return RLIMIT_CORE;
    case CvLimit::LIMIT_RSS: return RLIMIT_RSS;
    case CvLimit::LIMIT_AS: return RLIMIT_AS;
    case CvLimit::LIMIT_NPROC: return RLIMIT_NPROC;
    case CvLimit::LIMIT_MEMLOCK: return RLIMIT_MEMLOCK;
    case CvLimit::LIMIT_LOCKS: return RLIMIT_LOCKS;
    case CvLimit::LIMIT_NOFILE: return RLIMIT_NOFILE;
    default: return -1;
  }
}

rlim_t value_of(int64_t v) { return v < 0 ? RLIM_INFINITY : static_cast<rlim_t>(v); }
}  // namespace

int ProcessLimit::set(const string& step_id, const char* program, string& message) {
  int r = rlimit_of(static_cast<CvLimit::resource>(resourceType()));
  if (r < 0) return 0;
  // A limit the step does not give leaves the process's own.
  if (hard() < 0 && soft() < 0) return 0;
  struct rlimit rl{value_of(soft()), value_of(hard())};
  // setrlimit rejects a soft limit above the hard one. With soft -1 and hard 100 the soft value
  // starts as RLIM_INFINITY and is cut to 100.
  if (rl.rlim_cur > rl.rlim_max) rl.rlim_cur = rl.rlim_max;
  if (setrlimit(r, &rl) == 0) {
    _applied = 1;
    return 0;
  }
  // errno is saved first, because formatting the message may change it. The message shows the
  // limits as given, before the cut to the hard value.
  int err = errno;
  message = string::format("%s: Step %s: setrlimit(%d) to %lld (soft) and %lld (hard) failed. errno=%d [%s]\n",
                           program, step_id.c_str(), r, static_cast<long long>(soft()),
                           static_cast<long long>(hard()), err, strerror(err));
  return 1;
}
