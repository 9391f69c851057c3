// CvPrioParms are the parameters of a priority command (PrioCmd): the
// CmdParms part, then the new priority and the steps and jobs it applies to
// (a job stands for every step of it). They travel under their own type
// code, so that a scheduling daemon that forwards them knows the kind of
// command.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

constexpr CV_Specification CV_VarPrioParmsPriority = 154001;
constexpr CV_Specification CV_VarPrioParmsSteplist = 154002;
constexpr CV_Specification CV_VarPrioParmsJoblist = 154003;

class CvPrioParms : public CmdParms {
 public:
  explicit CvPrioParms(CmdType origin) : CmdParms(origin) {}
  CV_Type sub_type() const override { return CV_PrioParmsType; }
  const char* type_name() const override { return "CvPrioParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  int Priority = 0;
  Vector<string> Steplist{0, 5};
  Vector<string> Joblist{0, 5};
};
