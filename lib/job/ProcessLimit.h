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

  int _applied = 0;
  int _flags = 0;
};
