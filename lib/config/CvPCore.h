// CvPCore is one physical core of a machine: its key, the MCM it sits on,
// its sibling CPUs (the hardware threads the kernel shows for it) and the
// tasks running on it. The key is the integer whose decimal digits are the
// kernel's core id followed by the MCM id (core 12 on MCM 3: 123); two
// cores are the same when key and MCM id are both equal, so core 1 on MCM
// 23 and core 12 on MCM 3 stay two cores. The physical-core manager
// (PCoreManager) holds the cores; the fresh flag (not routed) marks the
// cores that its last reading found.
//
// The execution daemon installs its own class with registerAlloc;
// createNew() makes one of the installed class, a plain CvPCore otherwise
// (count 0). Not thread-safe: callers hold the lock of the machine that owns
// the manager.
#pragma once

#include "config/ConfigContext.h"
#include "sdo/CvType.h"
#include "util/BitArray.h"

class CvMachine;

constexpr CV_Specification CV_CvPCoreORIGIN = 49300;
constexpr CV_Specification CV_VarCvPCoreId = 49301;
constexpr CV_Specification CV_VarCvPCoreSiblingCpus = 49302;
constexpr CV_Specification CV_VarCvPCoreTasksRunning = 49303;
constexpr CV_Specification CV_VarCvPCoreMcmId = 49304;

class CvPCore : public ConfigContext {
 public:
  CvPCore();
  ~CvPCore() override;

  typedef CvPCore* (*AllocFcn)();
  // Installs fn (nullptr: the framework class) and answers the previous one.
  static AllocFcn registerAlloc(AllocFcn fn);
  static CvPCore* createNew();

  // The key of a kernel core id on an MCM (the digits of core, then those
  // of mcm); -1 when either is negative or the key would not fit an int.
  static int makeKey(int core, int mcm);
  // The kernel core id within a key made for mcm.
  static int coreOfKey(int key, int mcm);

  CV_Type sub_type() const override { return CV_CvPCoreType; }
  const char* type_name() const override { return "CvPCore"; }
  using ConfigContext::type_name;
  Element* fetch(CV_Specification id) override;
  Element* fetch(const char* field_name) override { return Context::fetch(field_name); }
  int do_insert(CV_Specification id, Element* value) override;
  // "<key>/<mcm>" names the core in its manager's list.
  Element* key() override;
  int matches(Element* e) override;
  string& to_string(string& out) override;

  bool operator==(const CvPCore& o) const { return coreKey() == o.coreKey() && mcmId() == o.mcmId(); }
  bool operator<(const CvPCore& o) const {
    return mcmId() != o.mcmId() ? mcmId() < o.mcmId() : coreKey() < o.coreKey();
  }

  // Refreshes the sibling CPUs; nonzero when they changed.
  virtual int evaluate() { return 0; }

  int coreKey() const { return get_int(CV_VarCvPCoreId); }
  void coreKey(int k) { set_int(CV_VarCvPCoreId, k); }
  int mcmId() const { return get_int(CV_VarCvPCoreMcmId); }
  void mcmId(int m) { set_int(CV_VarCvPCoreMcmId, m); }
  int coreId() const { return coreOfKey(coreKey(), mcmId()); }
  const BitArray& siblingCpus() const { return siblings_; }
  void siblingCpus(const BitArray& set) { siblings_ = set; }
  int tasksRunning() const { return get_int(CV_VarCvPCoreTasksRunning); }
  bool fresh() const { return fresh_; }
  void fresh(bool f) { fresh_ = f; }
  CvMachine* machine() const { return machine_; }
  void setMachine(CvMachine* m) { machine_ = m; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int acceptsValue(CV_Specification id, Element* e) const override;

 private:
  bool fresh_ = false;
  BitArray siblings_;
  CvMachine* machine_ = nullptr;
};
