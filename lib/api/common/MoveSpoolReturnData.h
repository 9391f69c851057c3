// MoveSpoolReturnData is the reply to the move-spool command for one job:
// the ReturnData part (return code and message text), then the job's id and
// the delete flag (1: the job may leave the old spool).
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"

constexpr CV_Specification CV_VarMoveSpoolReturnDataJobId = 110001;
constexpr CV_Specification CV_VarMoveSpoolReturnDataDeleteJob = 110002;

class MoveSpoolReturnData : public ReturnData {
 public:
  explicit MoveSpoolReturnData(ReturnCmdType origin) : ReturnData(origin) {}

  CV_Type sub_type() const override { return CV_MoveSpoolReturnDataType; }
  const char* type_name() const override { return "MoveSpoolReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string JobId;
  int DeleteJob = 0;
};
