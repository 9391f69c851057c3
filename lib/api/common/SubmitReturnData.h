// SubmitReturnData is the reply to the program that submitted or moved a
// job: the ReturnData part, then the job's id and the host of the
// scheduling daemon that holds it.
//
// Reference counted as every Context. Not thread-safe. route/decode answer 0
// for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"

constexpr int CV_SubmitReturnDataType = 171;

constexpr CV_Specification CV_VarSubmitReturnDataJobId = 162001;
constexpr CV_Specification CV_VarSubmitReturnDataScheddHost = 162002;

class SubmitReturnData : public ReturnData {
 public:
  explicit SubmitReturnData(ReturnCmdType origin) : ReturnData(origin) {}

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_SubmitReturnDataType); }
  const char* type_name() const override { return "SubmitReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  string JobId;
  string ScheddHost;
};
