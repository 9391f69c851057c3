// CpuManager is the part of a machine record that says which CPUs the
// execution daemon may give to job steps: the available CPUs (what the
// kernel shows online, restricted by the configured consumable CPUs), the
// CPUs in use, and the configured consumable CPU set and count. The machine
// record (CvMachine::cpuManager) owns one and routes it whole as
// CV_VarCpuManager; CPU sets travel as lists of CPU numbers.
//
// The execution daemon installs its own class with registerAlloc, whose
// evaluate() reads the kernel; every other program gets this class, whose
// evaluate() changes nothing and answers 0. createNew() makes one of the
// installed class (count 0: the caller holds it through a Ref).
//
// Not thread-safe: callers hold the lock of the machine that owns it.
#pragma once

#include "config/ConfigContext.h"
#include "sdo/CvType.h"
#include "util/BitArray.h"

class CvMachine;

constexpr CV_Specification CV_CpuManagerORIGIN = 49000;
constexpr CV_Specification CV_VarCpuManagerAvailCpusBArray = 49001;
constexpr CV_Specification CV_VarCpuManagerUsedCpusBArray = 49002;
constexpr CV_Specification CV_VarCpuManagerConsCpusBArray = 49003;
constexpr CV_Specification CV_VarCpuManagerConsCpusCount = 49004;

class CpuManager : public ConfigContext {
 public:
  CpuManager();
  ~CpuManager() override;

  typedef CpuManager* (*AllocFcn)();
  // Installs fn (nullptr: the framework class) and answers the previous one.
  static AllocFcn registerAlloc(AllocFcn fn);
  static CpuManager* createNew();

  CV_Type sub_type() const override { return CV_CpuManagerType; }
  const char* type_name() const override { return "CpuManager"; }
  using ConfigContext::type_name;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* field_name) override { return Context::fetch(field_name); }
  int do_insert(CV_Specification id, Element* value) override;

  // Refreshes the available set; nonzero when it changed.
  virtual int evaluate() { return 0; }

  const BitArray& availCpusBArray() const { return avail_; }
  void availCpusBArray(const BitArray& set) { avail_ = set; }
  const BitArray& usedCpusBArray() const { return used_; }
  void usedCpusBArray(const BitArray& set) { used_ = set; }
  const BitArray& consCpusBArray() const { return cons_; }
  void consCpusBArray(const BitArray& set) { cons_ = set; }
  // 0 or -1: no consumable CPU count configured.
  int consCpusCount() const { return get_int(CV_VarCpuManagerConsCpusCount); }
  void consCpusCount(int n) { set_int(CV_VarCpuManagerConsCpusCount, n); }

  // The machine this manager belongs to (not owned); set by the machine.
  CvMachine* machine() const { return machine_; }
  void setMachine(CvMachine* m) { machine_ = m; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int acceptsValue(CV_Specification id, Element* e) const override;

 private:
  BitArray* set_of(CV_Specification id);
  BitArray avail_;
  BitArray used_;
  BitArray cons_;
  CvMachine* machine_ = nullptr;
};
