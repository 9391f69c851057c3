// CvCancelParms are the parameters of a cancel command (RemoveCmd): the
// users and the hosts whose jobs it names, after the CmdParms part. A
// command forwarded from another cluster carries its RemoteCmdParms.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"

constexpr CV_Specification CV_VarCancelParmsUserlist = 157001;
constexpr CV_Specification CV_VarCancelParmsHostlist = 157002;

class CvCancelParms : public CmdParms {
 public:
  explicit CvCancelParms(CmdType origin) : CmdParms(origin) {}

  CV_Type sub_type() const override { return CV_CancelParmsType; }
  const char* type_name() const override { return "CvCancelParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  Vector<string> Userlist{0, 5};
  Vector<string> Hostlist{0, 5};
};
