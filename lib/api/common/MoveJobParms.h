// MoveJobParms are the parameters of the move-job command (MoveJobCmd): the
// job to move and the cluster to move it to, with the RemoteCmdParms of the
// command that routes its answers back.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

constexpr int CV_MoveJobParmsType = 173;

constexpr CV_Specification CV_VarMoveJobParmsJobId = 160001;
constexpr CV_Specification CV_VarMoveJobParmsClusterName = 160002;

class MoveJobParms : public CmdParms {
 public:
  explicit MoveJobParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_MoveJobParmsType); }
  const char* type_name() const override { return "MoveJobParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string JobId;
  string ClusterName;  // the target cluster
};
