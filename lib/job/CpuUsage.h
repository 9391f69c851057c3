// CpuUsage is the set of CPUs a task instance (or a step on one machine)
// uses: the CPU numbers, their count and the MCM (processor module) ids they
// belong to. The CPU set is kept as an ascending list of distinct CPU numbers.
//
// Reference counted (get_ref/rel_ref; the label is not used); machine usages
// and parameters that list a CpuUsage hold one reference each.
// Not thread-safe beyond its count: the owner guards the contents.
#pragma once

#include "sdo/Context.h"
#include "util/BitArray.h"
#include "util/SimpleVector.h"

constexpr int CV_CpuUsageType = 24;

constexpr CV_Specification CV_VarCpuUsageCpus = 35001;
constexpr CV_Specification CV_VarCpuUsageCpuCount = 35002;
constexpr CV_Specification CV_VarCpuUsageMcmIds = 35003;

class CpuUsage : public Context {
 public:
  CpuUsage() = default;
  // The usage of the CPUs that are members of cpus (no MCM ids).
  explicit CpuUsage(const BitArray& cpus);
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_CpuUsageType); }
  const char* type_name() const override { return "CpuUsage"; }
  using Context::fetch;
  // The CPU numbers joined with commas ("" when none).
  string& to_string(string& s) override;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  // Adds a CPU (ignored when negative or present) and keeps the count.
  void addCpu(int cpu);
  int hasCpu(int cpu) const;
  // The CPU numbers in ascending order.
  Vector<int>& cpuBArray() { return _cpus; }
  int cpuCount() const { return _cpu_cnt; }
  Vector<int>& mcmIds() { return _mcm_ids; }
  void assign(const CpuUsage& other);

  Vector<int> _cpus{0, 5};
  int _cpu_cnt = 0;
  Vector<int> _mcm_ids{0, 5};
};
