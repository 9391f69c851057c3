// ProcessLimit is a CvLimit that is applied to the job's processes (the
// step's core, cpu, data, address-space, process, locked-memory, lock,
// open-file, file, resident-set and stack limits). It travels as a CvLimit;
// its two extra words belong to the code that applies the limit and start 0.
// Not thread-safe: the step guards it.
#pragma once

#include "job/CvLimit.h"

class ProcessLimit : public CvLimit {
 public:
  explicit ProcessLimit(resource r = LIMIT_CPU) : CvLimit(r) {}
  const char* type_name() const override { return "ProcessLimit"; }
  using CvLimit::set;
  // Applies the limit to the calling process (a negative value is
  // unlimited; a limit with neither value set changes nothing): 0, or 1 with
  // message filled.
  int set(const string& step_id, const char* program, string& message);

  int _applied = 0;
  int _flags = 0;
};
