// CkptReturnData is the reply that carries a checkpoint update back to a
// command waiting in another cluster: the ReturnData part, then the update.
//
// Ownership: the reply holds one reference on its update. Reference counted
// as every Context. Not thread-safe. route/decode answer 0 for truncated or
// corrupt input.
#pragma once

#include "api/common/CkptUpdateData.h"
#include "api/common/ReturnData.h"
#include "util/Ref.h"

constexpr int CV_CkptReturnDataType = 172;

constexpr CV_Specification CV_VarCkptReturnDataCkptUpdatData = 80001;

class CkptReturnData : public ReturnData {
 public:
  // Holds one reference on update (which may be null).
  CkptReturnData(CkptUpdateData* update, ReturnCmdType origin);
  ~CkptReturnData() override;

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_CkptReturnDataType); }
  const char* type_name() const override { return "CkptReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  CkptUpdateData* ckptUpdateData() const { return update_.get(); }

 private:
  Ref<CkptUpdateData> update_;
};
