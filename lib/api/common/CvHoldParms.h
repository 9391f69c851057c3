// CvHoldParms are the parameters of a hold order (HoldCmd): the kind of hold
// and the users, hosts, steps and jobs it applies to, with a reason text.
// The scheduling daemon builds them (CMD_FROM_SCHEDD) to put a step or a job
// on hold through the central manager.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

enum CvHoldType { CV_HOLD_USER = 0, CV_HOLD_SYSTEM = 1, CV_HOLD_RELEASE = 2, CV_HOLD_REL_MOVE_JOB = 3 };

constexpr CV_Specification CV_VarHoldParmsType = 158001;
constexpr CV_Specification CV_VarHoldParmsUserlist = 158002;
constexpr CV_Specification CV_VarHoldParmsHostlist = 158003;
constexpr CV_Specification CV_VarHoldParmsSteplist = 158004;
constexpr CV_Specification CV_VarHoldParmsJoblist = 158005;
constexpr CV_Specification CV_VarHoldParmsMessages = 158006;

class CvHoldParms : public CmdParms {
 public:
  explicit CvHoldParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return CV_HoldParmsType; }
  const char* type_name() const override { return "CvHoldParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  CvHoldType Type = CV_HOLD_USER;
  Vector<string> Userlist{0, 5};
  Vector<string> Hostlist{0, 5};
  Vector<string> Steplist{0, 5};
  Vector<string> Joblist{0, 5};
  string Messages;  // the reason for the hold
};
