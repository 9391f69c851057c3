/*
 * Adds an embedded list and a version string to the base reply, and the two take different ways
 * in. decode reads the list from the stream into the member, while the string is stored by
 * do_insert and its id is passed on by decode to the base. encode sends the base part, the list
 * and the string in that order.
 */
#include "api/common/QMclusterReturnData.h"

#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQMclusterReturnDataMClusterList, "CV_VarQMclusterReturnDataMClusterList"},
    {CV_VarQMclusterReturnDataGWScheddVersion, "CV_VarQMclusterReturnDataGWScheddVersion"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QMclusterReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QMclusterReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QMclusterReturnDataType, "QMclusterReturnData"); }
} g_type_name;
}  // namespace

QMclusterReturnData::QMclusterReturnData(ReturnCmdType origin) : ReturnData(origin) {
  MClusterList.donotLocate();
  MClusterList.get_ref(nullptr);
}

int QMclusterReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_member(s, CV_VarQMclusterReturnDataMClusterList, MClusterList) &&
         put_string(s, CV_VarQMclusterReturnDataGWScheddVersion, GWScheddVersion);
}

int QMclusterReturnData::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarQMclusterReturnDataMClusterList) return take_member(s, MClusterList);
  return ReturnData::decode(id, s);
}

int QMclusterReturnData::do_insert(CV_Specification id, Element* v) {
  if (id == CV_VarQMclusterReturnDataGWScheddVersion) return take_string(v, GWScheddVersion);
  return ReturnData::do_insert(id, v);
}

Element* QMclusterReturnData::fetch(CV_Specification id) {
  // Callers get the live member, not a copy: changes made through this pointer alter the reply,
  // and the pointer is valid only while the reply exists.
  if (id == CV_VarQMclusterReturnDataMClusterList) return &MClusterList;
  if (id == CV_VarQMclusterReturnDataGWScheddVersion) return Element::allocate_string(GWScheddVersion);
  return ReturnData::fetch(id);
}
