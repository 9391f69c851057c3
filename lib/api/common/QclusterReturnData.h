// QclusterReturnData is the reply to a cluster query forwarded to another
// cluster: the ReturnData part, then the clusters the central manager
// answered with.
//
// List settings: ClusterList: owner 1, locate 1, references on. The lists are members: the reply holds one
// reference on each for its whole life, so that routing and fetch never
// free them. Reference counted as every Context. Not thread-safe.
// route/decode answer 0 for truncated or corrupt input.
#pragma once

#include "api/common/ReturnData.h"
#include "config/CvCluster.h"
#include "sdo/ContextList.h"

constexpr int CV_QclusterReturnDataType = 180;

constexpr CV_Specification CV_VarQclusterReturnDataClusterList = 82001;

class QclusterReturnData : public ReturnData {
 public:
  explicit QclusterReturnData(ReturnCmdType origin);

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_QclusterReturnDataType); }
  const char* type_name() const override { return "QclusterReturnData"; }
  int encode(CvStream& s) override;
  // The lists decode into the members themselves.
  int decode(CV_Specification id, CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  ContextList<CvCluster> ClusterList;
};
