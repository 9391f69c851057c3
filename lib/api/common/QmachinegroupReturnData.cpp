/*
 * Registers the machine-group reply's identifier name, factory and type name during static
 * initialisation, and routes its one list after the ReturnData fields. decode must catch the
 * list's identifier itself so that the groups land in the member.
 */
#include "api/common/QmachinegroupReturnData.h"

#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQmachinegroupReturnDataMachineGroupList, "CV_VarQmachinegroupReturnDataMachineGroupList"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QmachinegroupReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QmachinegroupReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QmachinegroupReturnDataType, "QmachinegroupReturnData"); }
} g_type_name;
}  // namespace

QmachinegroupReturnData::QmachinegroupReturnData(ReturnCmdType origin) : ReturnData(origin) {
  MachineGroupList.notOwner();
  MachineGroupList.get_ref(nullptr);
}

int QmachinegroupReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) &&
         put_member(s, CV_VarQmachinegroupReturnDataMachineGroupList, MachineGroupList);
}

int QmachinegroupReturnData::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarQmachinegroupReturnDataMachineGroupList) return take_member(s, MachineGroupList);
  return ReturnData::decode(id, s);
}

// Nothing is stored here for the list's identifier: ReturnData::do_insert answers 1 for it and
// leaves the element alone.
int QmachinegroupReturnData::do_insert(CV_Specification id, Element* v) {
  return ReturnData::do_insert(id, v);
}

Element* QmachinegroupReturnData::fetch(CV_Specification id) {
  // Hands out the member itself, not a new element, so changes made through the pointer reach the
  // reply.
  if (id == CV_VarQmachinegroupReturnDataMachineGroupList) return &MachineGroupList;
  return ReturnData::fetch(id);
}
