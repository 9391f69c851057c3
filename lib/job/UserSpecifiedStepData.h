// UserSpecifiedStepData is the one integer a job command file may attach to
// a step for its own use; 0 when the file gives none.
// Not thread-safe: the step guards it.
#pragma once

#include "sdo/Context.h"

constexpr CV_Specification CV_VarUserSpecifiedStepDataValue = 48001;

class UserSpecifiedStepData : public Context {
 public:
  UserSpecifiedStepData() = default;
  CV_Type sub_type() const override { return CV_UserSpecifiedStepDataType; }
  const char* type_name() const override { return "UserSpecifiedStepData"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  int value() const { return _value; }
  void value(int v) { _value = v; }

  int _value = 0;
};
