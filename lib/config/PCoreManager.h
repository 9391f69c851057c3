// PCoreManager holds a machine's physical cores (CvPCore), in the order the
// last reading found them, with the machine's SMT capability and status and
// its core count. The machine record (CvMachine::pcoreManager) owns one and
// routes it whole as CV_VarPCoreManager; the core list travels as
// CV_VarPCoreManagerPCoreList, and a received list replaces the one held.
//
// The execution daemon installs its own class with registerAlloc, whose
// evaluate() reads the kernel (and which also detects and switches SMT);
// this class changes nothing and answers 0. createNew() makes one of the
// installed class (count 0: the caller holds it through a Ref). The list
// holds one reference on each core.
//
// Not thread-safe: callers hold the lock of the machine that owns it.
#pragma once

#include "config/ConfigContext.h"
#include "config/CvPCore.h"
#include "sdo/ContextList.h"
#include "sdo/CvType.h"

class CvMachine;

constexpr CV_Specification CV_PCoreManagerORIGIN = 49400;
constexpr CV_Specification CV_VarPCoreManagerSmtCapability = 49401;
constexpr CV_Specification CV_VarPCoreManagerSmtStatus = 49402;
constexpr CV_Specification CV_VarPCoreManagerPCores = 49403;
constexpr CV_Specification CV_VarPCoreManagerPCoreList = 49404;

class PCoreManager : public ConfigContext {
 public:
  typedef ContextList<CvPCore>::cursor_t PCoreCursor;

  PCoreManager();
  ~PCoreManager() override;

  typedef PCoreManager* (*AllocFcn)();
  // Installs fn (nullptr: the framework class) and answers the previous one.
  static AllocFcn registerAlloc(AllocFcn fn);
  static PCoreManager* createNew();

  CV_Type sub_type() const override { return CV_PCoreManagerType; }
  const char* type_name() const override { return "PCoreManager"; }
  using ConfigContext::type_name;
  int decode(CV_Specification id, CvStream& s) override;

  // Refreshes the core list and every core; nonzero when anything changed.
  virtual int evaluate() { return 0; }

  ContextList<CvPCore>& pcoreList() { return pcores_; }
  CvPCore* getFirstPCore(PCoreCursor& c) {
    c = nullptr;
    return pcores_.next(c);
  }
  CvPCore* getNextPCore(PCoreCursor& c) { return pcores_.next(c); }
  // The listed core with that key and MCM id, or null.
  CvPCore* find(int key, int mcm);
  // Appends c; the list takes a reference.
  void appendPCore(CvPCore* c);
  // Takes c out of the list (ended unless someone else holds it).
  void remove(CvPCore* c);

  CvMachine* machine() const { return machine_; }
  void setMachine(CvMachine* m) { machine_ = m; }

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override { return id == CV_VarPCoreManagerPCoreList; }

 private:
  ContextList<CvPCore> pcores_;
  CvMachine* machine_ = nullptr;
};
