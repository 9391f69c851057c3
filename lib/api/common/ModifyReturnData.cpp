/*
 * Carries three lists on top of the base reply. Static objects register the field names, a factory
 * and a type name, so that an empty object can be built from its type number. encode writes the
 * lists under their ids, do_insert stores arriving values by the same ids, and fetch answers a
 * single field as an element.
 */
#include "api/common/ModifyReturnData.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarModifyReturnDataStepIdList, "CV_VarModifyReturnDataStepIdList"},
    {CV_VarModifyReturnDataAckList, "CV_VarModifyReturnDataAckList"},
    {CV_VarModifyReturnDataErrorMessages, "CV_VarModifyReturnDataErrorMessages"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new ModifyReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_ModifyReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_ModifyReturnDataType, "ModifyReturnData"); }
} g_type_name;
}  // namespace

int ModifyReturnData::encode(CvStream& s) {
  // The base part goes first, and the chain stops at the first put that fails, so a 0 may leave
  // part of the object already written.
  return ReturnData::encode(s) && put_strings(s, CV_VarModifyReturnDataStepIdList, StepIdList) &&
         put_ints(s, CV_VarModifyReturnDataAckList, AckList) &&
         put_strings(s, CV_VarModifyReturnDataErrorMessages, ErrorMessages);
}

int ModifyReturnData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    // The lists arrive separately and their lengths are not compared, so check each length before
    // using one index across them.
    case CV_VarModifyReturnDataStepIdList:
      return take_strings(v, StepIdList);
    case CV_VarModifyReturnDataAckList:
      return take_ints(v, AckList);
    case CV_VarModifyReturnDataErrorMessages:
      return take_strings(v, ErrorMessages);
    default:
      return ReturnData::do_insert(id, v);
  }
}

Element* ModifyReturnData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarModifyReturnDataStepIdList:
      return make_strings(StepIdList);
    case CV_VarModifyReturnDataAckList:
      return make_ints(AckList);
    case CV_VarModifyReturnDataErrorMessages:
      return make_strings(ErrorMessages);
    default:
      return ReturnData::fetch(id);
  }
}
