// CvMcm is one MCM (a NUMA node) of a machine: its logical id (its position
// among the machine's MCMs, from 0), the kernel's node number (physical id,
// not routed), its CPUs and the tasks running on it. The MCM manager of the
// machine (McmManager) holds its MCMs; an MCM is routed inside its manager's
// list, where the logical id names it. The fresh flag (not routed) marks the
// MCMs that the manager's last reading found.
//
// The execution daemon installs its own class with registerAlloc (whose
// evaluate() reads the kernel); createNew() makes one of the installed class,
// a plain CvMcm otherwise (count 0). Not thread-safe: callers hold the lock
// of the machine that owns the manager.
#pragma once

#include "config/ConfigContext.h"
#include "sdo/CvType.h"
#include "util/BitArray.h"

class CvMachine;

constexpr CV_Specification CV_CvMcmORIGIN = 49100;
constexpr CV_Specification CV_VarMCMId = 49101;
constexpr CV_Specification CV_VarMCMCPUMask = 49102;
constexpr CV_Specification CV_VarMCMTasksRunning = 49103;

class CvMcm : public ConfigContext {
 public:
  CvMcm();
  ~CvMcm() override;

  typedef CvMcm* (*AllocFcn)();
  // Installs fn (nullptr: the framework class) and answers the previous one.
  static AllocFcn registerAlloc(AllocFcn fn);
  static CvMcm* createNew();

  CV_Type sub_type() const override { return CV_McmType; }
  const char* type_name() const override { return "CvMcm"; }
  using ConfigContext::type_name;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* field_name) override { return Context::fetch(field_name); }
  int do_insert(CV_Specification id, Element* value) override;
  // The logical id names the MCM in its manager's list.
  Element* key() override { return Element::allocate_int(mcmId()); }
  int matches(Element* e) override;
  string& to_string(string& out) override;

  // Refreshes the CPU set; nonzero when it changed.
  virtual int evaluate() { return 0; }

  int mcmId() const { return get_int(CV_VarMCMId); }
  void mcmId(int id) { set_int(CV_VarMCMId, id); }
  int physicalId() const { return physical_id_; }
  void physicalId(int id) { physical_id_ = id; }
  const BitArray& cpus() const { return cpus_; }
  void cpus(const BitArray& set) { cpus_ = set; }
  int tasksRunning() const { return get_int(CV_VarMCMTasksRunning); }
  bool fresh() const { return fresh_; }
  void fresh(bool f) { fresh_ = f; }
  CvMachine* machine() const { return machine_; }
  void setMachine(CvMachine* m) { machine_ = m; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int acceptsValue(CV_Specification id, Element* e) const override;

 private:
  int physical_id_ = -1;
  bool fresh_ = false;
  BitArray cpus_;
  CvMachine* machine_ = nullptr;
};
