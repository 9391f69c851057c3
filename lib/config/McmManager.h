// McmManager holds a machine's MCMs (its NUMA nodes, CvMcm), in a list
// ordered by logical id. The machine record (CvMachine::mcmManager) owns
// one and routes it whole as CV_VarMcmManager; the list travels as
// CV_VarMcmManagerMcmList, and a received list replaces the one held (its
// MCMs belong to this manager's machine; the kernel node numbers do not
// travel, the daemon's next reading sets them).
//
// The execution daemon installs its own class with registerAlloc, whose
// evaluate() and getDeviceMcmId() read the kernel; this class changes
// nothing (evaluate answers 0, getDeviceMcmId -1). createNew() makes one of
// the installed class (count 0: the caller holds it through a Ref). The
// list holds one reference on each MCM; removing an MCM ends it unless
// someone else holds it.
//
// Not thread-safe: callers hold the lock of the machine that owns it.
#pragma once

#include "config/ConfigContext.h"
#include "config/CvMcm.h"
#include "sdo/ContextList.h"
#include "sdo/CvType.h"

class CvMachine;

constexpr CV_Specification CV_McmManagerORIGIN = 49200;
constexpr CV_Specification CV_VarMcmManagerMcmList = 49201;

class McmManager : public ConfigContext {
 public:
  typedef ContextList<CvMcm>::cursor_t McmCursor;

  McmManager();
  ~McmManager() override;

  typedef McmManager* (*AllocFcn)();
  // Installs fn (nullptr: the framework class) and answers the previous one.
  static AllocFcn registerAlloc(AllocFcn fn);
  static McmManager* createNew();

  CV_Type sub_type() const override { return CV_CpuManagerType; }
  const char* type_name() const override { return "McmManager"; }
  using ConfigContext::type_name;
  int decode(CV_Specification id, CvStream& s) override;

  // Refreshes the list and every MCM; nonzero when anything changed.
  virtual int evaluate() { return 0; }
  // The MCM of a network device; -1 when unknown.
  virtual int getDeviceMcmId(const char*) { return -1; }

  ContextList<CvMcm>& mcmList() { return mcms_; }
  CvMcm* getFirstMCM(McmCursor& c) {
    c = nullptr;
    return mcms_.next(c);
  }
  CvMcm* getNextMCM(McmCursor& c) { return mcms_.next(c); }
  // The logical ids of the MCMs, in list order.
  void getMcmIds(Vector<int>& ids);
  // Puts m into the list before the first MCM with a larger logical id (at
  // the end when there is none); the list takes a reference.
  void insertOrdered(CvMcm* m);
  // Takes m out of the list (ended unless someone else holds it).
  void remove(CvMcm* m);

  CvMachine* machine() const { return machine_; }
  void setMachine(CvMachine* m) { machine_ = m; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override { return id == CV_VarMcmManagerMcmList; }

 private:
  ContextList<CvMcm> mcms_;
  CvMachine* machine_ = nullptr;
};
