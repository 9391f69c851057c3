// ModifyReturnData is the reply to a modify order forwarded to another
// cluster: the ReturnData part, then per step the central manager's
// acknowledgement and error message.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"
#include "util/SimpleVector.h"

constexpr int CV_ModifyReturnDataType = 170;

constexpr CV_Specification CV_VarModifyReturnDataStepIdList = 79001;
constexpr CV_Specification CV_VarModifyReturnDataAckList = 79002;
constexpr CV_Specification CV_VarModifyReturnDataErrorMessages = 79003;

class ModifyReturnData : public ReturnData {
 public:
  explicit ModifyReturnData(ReturnCmdType origin) : ReturnData(origin) {}

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ModifyReturnDataType); }
  const char* type_name() const override { return "ModifyReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  Vector<string> StepIdList{0, 5};
  Vector<int> AckList{0, 5};
  Vector<string> ErrorMessages{0, 5};
};
