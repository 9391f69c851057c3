// CvRunpolicy is a machine's run policy: how many starters (steps' tasks)
// may run on it and how many do now, the same for data-staging steps, how
// many idle starters its execution daemon keeps ready, the run-policy
// expressions START, SUSPEND, CONTINUE, VACATE and KILL (texts in the
// language of util/PolicyExpression.h) and its run classes (CvRunclass, in
// order). A machine's current policy is CvMachine::getCurrentRunpolicy().
// The policy has change bits of its own (CV_CvRunpolicyORIGIN ..
// CV_CvRunpolicyMAX), each class its own; the setters mark a field only when
// its value changes, the data-staging count in use is never marked.
//
// A re-read of the configuration makes a new policy and attaches the
// previous one to it (attachPrevious) until the merge of the two counts
// and classes detaches it (detachPrevious).
//
// Ownership: reference counted (Context). The class list holds one
// reference on each class: get_runclass and runclasses answer classes
// without a new reference, valid while the caller holds the machine lock
// and the class stays listed. The previous policy is held through one
// reference. Not thread-safe: callers hold the machine's lock.
#pragma once

#include <vector>

#include "config/CvConfig.h"
#include "config/CvRunclass.h"
#include "sdo/ContextList.h"
#include "util/Ref.h"

// Type code of a run policy on the wire.
constexpr int CV_RunpolicyType = 161;

constexpr CV_Specification CV_CvRunpolicyORIGIN = 29000;
constexpr CV_Specification CV_VarRunpolicyMaxStarters = 29001;
constexpr CV_Specification CV_VarDstgMaxStarters = 29002;
constexpr CV_Specification CV_VarRunpolicyDstgStartersInuse = 29003;
constexpr CV_Specification CV_VarRunpolicyPreStartedStarters = 29004;
constexpr CV_Specification CV_VarRunpolicyRunclassList = 29005;
constexpr CV_Specification CV_VarRunpolicyStartersInuse = 29008;
constexpr CV_Specification CV_VarRunpolicyName = 29009;
constexpr CV_Specification CV_VarRunpolicyStartExpr = 29010;
constexpr CV_Specification CV_VarRunpolicySuspendExpr = 29011;
constexpr CV_Specification CV_VarRunpolicyContinueExpr = 29012;
constexpr CV_Specification CV_VarRunpolicyVacateExpr = 29013;
constexpr CV_Specification CV_VarRunpolicyKillExpr = 29014;
constexpr CV_Specification CV_CvRunpolicyMAX = 29050;

class CvRunpolicy : public CvConfig {
 public:
  CvRunpolicy();
  ~CvRunpolicy() override;
  static CvRunpolicy* createNew() { return new CvRunpolicy; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RunpolicyType); }
  const char* type_name() const override { return "CvRunpolicy"; }
  CV_Specification nameSpecification() const override { return CV_VarRunpolicyName; }
  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }
  int reInit() override { return 1; }
  int default_is_initialized() override { return 1; }
  string& to_string(string& out) override;

  int get_max_tasks_per_machine() const { return get_int(CV_VarRunpolicyMaxStarters); }
  void set_max_tasks_per_machine(int v) { set_int(CV_VarRunpolicyMaxStarters, v); }
  int get_dstg_max_tasks_per_machine() const { return get_int(CV_VarDstgMaxStarters); }
  void set_dstg_max_tasks_per_machine(int v) { set_int(CV_VarDstgMaxStarters, v); }
  int get_starter_inuse() const { return get_int(CV_VarRunpolicyStartersInuse); }
  void set_starter_inuse(int v) { set_int(CV_VarRunpolicyStartersInuse, v); }
  int get_dstg_starter_inuse() const { return get_int(CV_VarRunpolicyDstgStartersInuse); }
  void set_dstg_starter_inuse(int v) { mutableValues().setInt(CV_VarRunpolicyDstgStartersInuse, v); }
  int get_prestarted_starters() const { return get_int(CV_VarRunpolicyPreStartedStarters); }
  void set_prestarted_starters(int v) { set_int(CV_VarRunpolicyPreStartedStarters, v); }

  // The text of an expression: id is one of CV_VarRunpolicyStartExpr ..
  // CV_VarRunpolicyKillExpr (any other answers an empty text). A copy, so
  // that it outlives the machine lock.
  string expression(CV_Specification id) const { return copy_string(id); }
  void set_expression(CV_Specification id, const string& text) { set_string(id, text); }

  // The class of that name (compared as text), or null.
  CvRunclass* get_runclass(const string& class_name);
  // Every class in order.
  std::vector<CvRunclass*> runclasses();
  int runclassCount() const { return classes_.size(); }
  // Appends c (the list takes a reference) and makes this its policy.
  void append_runclass_list(CvRunclass* c);
  // Takes c off the list (the list's reference goes); nothing when absent.
  void remove_runclass(CvRunclass* c);
  // Empties the class list.
  void cleanRunclassList();

  // The policy of the reading before, kept until the merge.
  CvRunpolicy* getPreviousRunpolicy() const { return previous_.get(); }
  void attachPrevious(CvRunpolicy* p);
  void detachPrevious() { previous_.reset(); }

  // The policy's own change bits and every class's.
  void setChangeBits();
  void resetChangeBits();
  // Nonzero when the policy or one of its classes has a change bit set.
  int anyChangeBitSet();
  void displayChangeBits(DebugFlags flags);

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override { return id == CV_VarRunpolicyRunclassList; }
  int decode(CV_Specification id, CvStream& s) override;

 private:
  ChangeBits bits_;
  ContextList<CvRunclass> classes_;
  Ref<CvRunpolicy> previous_;
};
