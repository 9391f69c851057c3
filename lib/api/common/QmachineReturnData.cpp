/*
 * Adds two embedded lists, machines and machine groups, to the base reply. Both are written after
 * the base fields and are read back by decode straight into the members, so do_insert has nothing
 * of its own to store.
 */
#include "api/common/QmachineReturnData.h"

#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQmachineReturnDataMachineList, "CV_VarQmachineReturnDataMachineList"},
    {CV_VarQmachineReturnDataMachineGroupList, "CV_VarQmachineReturnDataMachineGroupList"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QmachineReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QmachineReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QmachineReturnDataType, "QmachineReturnData"); }
} g_type_name;
}  // namespace

QmachineReturnData::QmachineReturnData(ReturnCmdType origin) : ReturnData(origin) {
  // Both lists get the same setup: ownership of the entries is switched off, and the reply takes a
  // reference on the list so that a release elsewhere does not try to free a member.
  MachineList.notOwner();
  MachineList.get_ref(nullptr);
  MachineGroupList.notOwner();
  MachineGroupList.get_ref(nullptr);
}

int QmachineReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_member(s, CV_VarQmachineReturnDataMachineList, MachineList) &&
         put_member(s, CV_VarQmachineReturnDataMachineGroupList, MachineGroupList);
}

int QmachineReturnData::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarQmachineReturnDataMachineList) return take_member(s, MachineList);
  if (id == CV_VarQmachineReturnDataMachineGroupList) return take_member(s, MachineGroupList);
  return ReturnData::decode(id, s);
}

int QmachineReturnData::do_insert(CV_Specification id, Element* v) {
  return ReturnData::do_insert(id, v);
}

Element* QmachineReturnData::fetch(CV_Specification id) {
  // The result points into this reply, so it must not be used once the reply is gone.
  if (id == CV_VarQmachineReturnDataMachineList) return &MachineList;
  if (id == CV_VarQmachineReturnDataMachineGroupList) return &MachineGroupList;
  return ReturnData::fetch(id);
}
