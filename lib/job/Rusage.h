// Rusage is one resource-usage record of a step, a starter or a dispatch:
// the operating system's usage record in 64-bit values (user and system time
// as seconds and microseconds, then the fourteen counters) and one more
// 64-bit value kept with it. A new record is all zero.
//
// Wire: the full form routes the eighteen usage values as 38001 to 38018; the
// fast path writes all nineteen values as XDR 64-bit ints in order.
// Not thread-safe: the owner (a status, a dispatch usage, a step record)
// guards it.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "sdo/Context.h"

constexpr int CV_RusageType = 20;

constexpr CV_Specification CV_VarRuUtimeSec = 38001;
constexpr CV_Specification CV_VarRuUtimeUsec = 38002;
constexpr CV_Specification CV_VarRuStimeSec = 38003;
constexpr CV_Specification CV_VarRuStimeUsec = 38004;
constexpr CV_Specification CV_VarRuMaxrss = 38005;
constexpr CV_Specification CV_VarRuIxrss = 38006;
constexpr CV_Specification CV_VarRuIdrss = 38007;
constexpr CV_Specification CV_VarRuIsrss = 38008;
constexpr CV_Specification CV_VarRuMinflt = 38009;
constexpr CV_Specification CV_VarRuMajflt = 38010;
constexpr CV_Specification CV_VarRuNswap = 38011;
constexpr CV_Specification CV_VarRuInblock = 38012;
constexpr CV_Specification CV_VarRuOublock = 38013;
constexpr CV_Specification CV_VarRuMsgsnd = 38014;
constexpr CV_Specification CV_VarRuMsgrcv = 38015;
constexpr CV_Specification CV_VarRuNsignals = 38016;
constexpr CV_Specification CV_VarRuNvcsw = 38017;
constexpr CV_Specification CV_VarRuNivcsw = 38018;

struct rusage64 {
  int64_t ru_utime_sec;
  int64_t ru_utime_usec;
  int64_t ru_stime_sec;
  int64_t ru_stime_usec;
  int64_t ru_maxrss;
  int64_t ru_ixrss;
  int64_t ru_idrss;
  int64_t ru_isrss;
  int64_t ru_minflt;
  int64_t ru_majflt;
  int64_t ru_nswap;
  int64_t ru_inblock;
  int64_t ru_oublock;
  int64_t ru_msgsnd;
  int64_t ru_msgrcv;
  int64_t ru_nsignals;
  int64_t ru_nvcsw;
  int64_t ru_nivcsw;
};

class Rusage : public Context {
 public:
  static constexpr int kValues = 18;

  Rusage();
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RusageType); }
  const char* type_name() const override { return "Rusage"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  // Sets the whole record, the nineteenth value included, to 0.
  void clear() override;
  // Adds other's eighteen usage values into this record.
  void accumUsage(const Rusage& other);
  // Copies the eighteen usage values (copy_all: all nineteen).
  void assign(const Rusage& other, bool copy_all = false);
  // Takes the values of a system usage record.
  void set(const struct rusage& ru);

  // Value i (0-17 the usage values in wire order, 18 the extra value).
  int64_t value(int i) const;
  void value(int i, int64_t v);

  rusage64 _ru{};
  int64_t _extra = 0;
};
