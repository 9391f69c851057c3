// CvResourceReq is one consumable-resource request: a resource name and the
// amount wanted, as a class's default resources and a step's tasks and nodes
// carry them. It travels in ContextList<CvResourceReq> (key: the name).
// Reference counted (Context); not thread-safe: the owning object's lock
// guards it.
#pragma once

#include "config/ConfigContext.h"
#include "sdo/CvType.h"

// Type code of a resource request.
constexpr int CV_ResourceReqType = 47;

constexpr CV_Specification CV_VarResourceReqName = 33001;
constexpr CV_Specification CV_VarResourceReqRequired = 33002;
constexpr CV_Specification CV_VarResourceReqSpaces = 33003;

class CvResourceReq : public ConfigContext {
 public:
  CvResourceReq();
  // name, amount and the number of virtual spaces the amount is wanted in.
  CvResourceReq(const string& resource, int64_t amount, int spaces = 1);
  static CvResourceReq* createNew() { return new CvResourceReq; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ResourceReqType); }
  const char* type_name() const override { return "CvResourceReq"; }
  using ConfigContext::type_name;
  CV_Specification nameSpecification() const override { return CV_VarResourceReqName; }

  const string& resourceName() const { return name; }
  int64_t amount() const { return get_int64(CV_VarResourceReqRequired); }
  void set_amount(int64_t v) { set_int64(CV_VarResourceReqRequired, v); }
  int spaces() const { return get_int(CV_VarResourceReqSpaces); }
  // The virtual space the amount applies to (not routed).
  int mpl_id() const { return mpl_id_; }
  void set_mpl_id(int id) { mpl_id_ = id; }

 private:
  int mpl_id_ = 0;
};
