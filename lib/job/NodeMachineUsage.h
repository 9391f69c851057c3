// NodeMachineUsage is what one machine gives a node of a step: how many task
// instances of the node run there, the machine's virtual address for the
// step, and the CPU usages of those instances. It is the attribute paired
// with each machine in the node's machine set.
//
// Reference counted; it holds one reference on each CPU usage it lists.
// Not thread-safe: the step guards it.
#pragma once

#include "job/CpuUsage.h"
#include "sdo/Context.h"
#include "util/SimpleVector.h"

constexpr int CV_NodeMachineUsageType = 23;

constexpr CV_Specification CV_VarNodeMachineUsageCount = 36001;
constexpr CV_Specification CV_VarNodeMachineUsageVirtualAddress = 36002;
constexpr CV_Specification CV_VarNodeMachineUsageCpuUsages = 36003;

class NodeMachineUsage : public Context {
 public:
  NodeMachineUsage() = default;
  ~NodeMachineUsage() override;
  // Copies count, address and the CPU-usage list (one more reference each).
  NodeMachineUsage& operator=(const NodeMachineUsage& other);
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_NodeMachineUsageType); }
  const char* type_name() const override { return "NodeMachineUsage"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  int routeFastPath(CvStream& s) override;

  // Replaces the CPU-usage list by a copy of list, then takes one reference
  // (null label) on each non-null entry of the new list. The references of
  // the old list are released.
  void cpuUsages(const Vector<CpuUsage*>& list);
  Vector<CpuUsage*>& cpuUsages() { return _cpu_usages; }
  int count() const { return _count; }
  void count(int n) { _count = n; }
  const string& virtualAddress() const { return _virtual_address; }
  void virtualAddress(const string& a) { _virtual_address = a; }

  int _count = 0;
  string _virtual_address;
  Vector<CpuUsage*> _cpu_usages{0, 5};
};
