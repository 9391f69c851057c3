/*
 * Carries one embedded list behind the base reply. encode writes the base fields before the list,
 * and decode reads the list directly into the member when its id turns up, sending other ids to
 * the base.
 */
#include "api/common/QclusterReturnData.h"

#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQclusterReturnDataClusterList, "CV_VarQclusterReturnDataClusterList"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QclusterReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QclusterReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QclusterReturnDataType, "QclusterReturnData"); }
} g_type_name;
}  // namespace

QclusterReturnData::QclusterReturnData(ReturnCmdType origin) : ReturnData(origin) {
  ClusterList.get_ref(nullptr);
}

int QclusterReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_member(s, CV_VarQclusterReturnDataClusterList, ClusterList);
}

int QclusterReturnData::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarQclusterReturnDataClusterList) return take_member(s, ClusterList);
  return ReturnData::decode(id, s);
}

int QclusterReturnData::do_insert(CV_Specification id, Element* v) {
  // The list has no case here because decode handles its id; a list passed in as an element goes
  // to the base like any other value.
  return ReturnData::do_insert(id, v);
}

Element* QclusterReturnData::fetch(CV_Specification id) {
  if (id == CV_VarQclusterReturnDataClusterList) return &ClusterList;
  return ReturnData::fetch(id);
}
