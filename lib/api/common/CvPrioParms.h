// CvPrioParms are the parameters of a priority command (PrioCmd): the
// CmdParms part alone, sent under their own type code so that the receiving
// scheduling daemon knows the kind of command it forwards.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

class CvPrioParms : public CmdParms {
 public:
  explicit CvPrioParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return CV_PrioParmsType; }
  const char* type_name() const override { return "CvPrioParms"; }
};
