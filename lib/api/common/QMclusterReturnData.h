// QMclusterReturnData is the reply to a query of another cluster's
// multicluster description: the ReturnData part, then the clusters and the
// version text of the scheduling daemon that answered (the gateway).
//
// List settings: MClusterList: owner 1, locate 0, references on. The lists are members: the reply holds one
// reference on each for its whole life, so that routing and fetch never
// free them. Reference counted as every Context. Not thread-safe.
// route/decode answer 0 for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"
#include "config/CvMCluster.h"
#include "sdo/ContextList.h"

constexpr int CV_QMclusterReturnDataType = 179;

constexpr CV_Specification CV_VarQMclusterReturnDataMClusterList = 83001;
constexpr CV_Specification CV_VarQMclusterReturnDataGWScheddVersion = 83002;

class QMclusterReturnData : public ReturnData {
 public:
  explicit QMclusterReturnData(ReturnCmdType origin);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_QMclusterReturnDataType); }
  const char* type_name() const override { return "QMclusterReturnData"; }
  int encode(CvStream& s) override;
  // The lists decode into the members themselves.
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  ContextList<CvMCluster> MClusterList;
  string GWScheddVersion;
};
