// RmRegistrationParms are the parameters with which an external scheduler
// registers with the resource manager or withdraws (the user's name and uid
// in the CmdParms part): the operation and the registration itself.
//
// Ownership: one reference is held on the registration. Reference counted as
// every Context. Not thread-safe. route/decode answer 0 for truncated or
// corrupt input (an operation outside registration_op, or registration data
// of another kind, included).
#pragma once

#include "api/common/CmdParms.h"
#include "config/SchedulerRegistration.h"
#include "util/Ref.h"

constexpr int CV_RmRegistrationParmsType = 185;

constexpr CV_Specification CV_VarRmRegistrationParmsOp = 144001;
constexpr CV_Specification CV_VarRmRegistrationParmsRegData = 144002;

class RmRegistrationParms : public CmdParms {
 public:
  enum registration_op { REGISTER = 0, UNREGISTER = 1 };

  explicit RmRegistrationParms(CmdType origin) : CmdParms(origin) {}
  ~RmRegistrationParms() override;

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_RmRegistrationParmsType); }
  const char* type_name() const override { return "RmRegistrationParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  registration_op operation() const { return op_; }
  void operation(registration_op op) { op_ = op; }
  // Setting takes one reference on r, then releases the one held before.
  SchedulerRegistration* registration() const { return reg_.get(); }
  void registration(SchedulerRegistration* r);

 private:
  registration_op op_ = REGISTER;
  Ref<SchedulerRegistration> reg_;
};
