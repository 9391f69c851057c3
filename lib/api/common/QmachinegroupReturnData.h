// QmachinegroupReturnData is the reply to a machine-group query forwarded to
// another cluster: the ReturnData part, then the machine groups.
//
// List settings: MachineGroupList: owner 0, locate 1, references on. The lists are members: the reply holds
// one reference on each for its whole life, so that routing and fetch never free them. Reference counted as
// every Context. Not thread-safe. route/decode answer 0 for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"
#include "config/CvMachineGroup.h"
#include "sdo/ContextList.h"

constexpr int CV_QmachinegroupReturnDataType = 182;

constexpr CV_Specification CV_VarQmachinegroupReturnDataMachineGroupList = 152001;

class QmachinegroupReturnData : public ReturnData {
 public:
  explicit QmachinegroupReturnData(ReturnCmdType origin);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_QmachinegroupReturnDataType); }
  const char* type_name() const override { return "QmachinegroupReturnData"; }
  int encode(CvStream& s) override;
  // The lists decode into the members themselves.
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  ContextList<CvMachineGroup> MachineGroupList;
};
