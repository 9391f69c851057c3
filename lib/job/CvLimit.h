// CvLimit is one resource limit of a step: the resource, a hard and a soft
// value (64-bit, -1 = unlimited) and two labels naming it (the first is the
// printable name, the second its unit), constant texts chosen by the
// resource (empty for an unknown one). Only the resource and the two values
// travel.
// Not thread-safe: the step variables that hold it are guarded by the step.
#pragma once

#include <cstdint>

#include "sdo/Context.h"

constexpr CV_Specification CV_VarLimitHard = 24001;
constexpr CV_Specification CV_VarLimitSoft = 24002;
constexpr CV_Specification CV_VarLimitResourceType = 24003;

class CvLimit : public Context {
 public:
  enum resource {
    LIMIT_CPU = 0,
    LIMIT_FILE = 1,
    LIMIT_DATA = 2,
    LIMIT_STACK = 3,
    LIMIT_CORE = 4,
    LIMIT_RSS = 5,
    LIMIT_AS = 6,
    LIMIT_NPROC = 10,
    LIMIT_MEMLOCK = 11,
    LIMIT_LOCKS = 12,
    LIMIT_NOFILE = 13,
    LIMIT_TASK_CPU = 17,
    LIMIT_WALL_CLOCK = 18,
    LIMIT_CKPT_TIME = 19
  };

  explicit CvLimit(resource r = LIMIT_CPU);
  CV_Type sub_type() const override { return CV_LimitType; }
  const char* type_name() const override { return "CvLimit"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  resource resourceType() const { return static_cast<resource>(_resource); }
  int64_t hard() const { return _hard; }
  int64_t soft() const { return _soft; }
  void hard(int64_t v) { _hard = v; }
  void soft(int64_t v) { _soft = v; }
  void set(int64_t hard_value, int64_t soft_value) {
    _hard = hard_value;
    _soft = soft_value;
  }
  // The labels of the resource (shared constant texts).
  const string& name() const;
  const string& units() const;
  // Copies resource and values (labels follow the resource).
  void assign(const CvLimit& other);

  int _resource;
  int64_t _hard = -1;
  int64_t _soft = -1;
};
