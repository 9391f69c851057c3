// QmachineReturnData is the reply to a machine query forwarded to another
// cluster: the ReturnData part, then the machines and the machine groups
// they belong to.
//
// List settings: MachineList: owner 0, locate 1, references on; MachineGroupList: owner 0, locate 1,
// references on. The lists are members: the reply holds one reference on each for its whole life, so that
// routing and fetch never free them. Reference counted as every Context. Not thread-safe. route/decode answer
// 0 for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "sdo/ContextList.h"

constexpr int CV_QmachineReturnDataType = 181;

constexpr CV_Specification CV_VarQmachineReturnDataMachineList = 81001;
constexpr CV_Specification CV_VarQmachineReturnDataMachineGroupList = 81002;

class QmachineReturnData : public ReturnData {
 public:
  explicit QmachineReturnData(ReturnCmdType origin);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_QmachineReturnDataType); }
  const char* type_name() const override { return "QmachineReturnData"; }
  int encode(CvStream& s) override;
  // The lists decode into the members themselves.
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  ContextList<CvMachine> MachineList;
  ContextList<CvMachineGroup> MachineGroupList;
};
