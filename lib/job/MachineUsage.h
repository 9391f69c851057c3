// MachineUsage is a step's usage record for one machine: the machine's name
// and the dispatch usages of every dispatch of the step there, oldest first.
// It is kept in the step's machine-usage list, keyed by the machine name.
//
// Reference counted; it holds one reference on each dispatch usage it lists
// and releases them when it is destroyed.
// Not thread-safe: the step guards it.
#pragma once

#include "job/DispatchUsage.h"
#include "sdo/Context.h"
#include "util/SimpleVector.h"

constexpr int CV_MachineUsageType = 22;

constexpr CV_Specification CV_VarMachineUsageMachineName = 37001;
constexpr CV_Specification CV_VarMachineUsageDispatchUsages = 37002;

class MachineUsage : public Context {
 public:
  MachineUsage() = default;
  explicit MachineUsage(const string& machine) : machine_name(machine) {}
  ~MachineUsage() override;
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_MachineUsageType); }
  const char* type_name() const override { return "MachineUsage"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  // ContextList membership: keyed by machine name (compared as machine names).
  Element* key() { return Element::allocate_string(machine_name); }
  int matches(Element* key);
  int enableRoute() { return 1; }

  // Appends du and takes one reference on it (traced under 0x200000020).
  void addDispatchUsage(DispatchUsage* du);
  int dispatchUsageCount() const { return dispatch_usages.size(); }
  DispatchUsage* dispatchUsage(int i) {
    return (i >= 0 && i < dispatch_usages.size()) ? dispatch_usages[i] : nullptr;
  }
  // The latest dispatch usage, or null.
  DispatchUsage* lastDispatchUsage() { return dispatchUsage(dispatch_usages.size() - 1); }

  string machine_name;
  Vector<DispatchUsage*> dispatch_usages{0, 5};
};
