/*
 * Adds one embedded list to the base reply. The list does not pass through do_insert: decode
 * recognises its id and reads from the stream straight into the member, leaving other ids to the
 * base.
 */
#include "api/common/QJobReturnData.h"

#include "sdo/CvStream.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQJobReturnDataJobList, "CV_VarQJobReturnDataJobList"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QJobReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QJobReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QJobReturnDataType, "QJobReturnData"); }
} g_type_name;
}  // namespace

QJobReturnData::QJobReturnData(ReturnCmdType origin) : ReturnData(origin) {
  // fetch hands out the address of this member, so the reply keeps a reference of its own; a count
  // falling to zero would otherwise free memory that was not allocated separately.
  JobList.get_ref(nullptr);
}

int QJobReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_member(s, CV_VarQJobReturnDataJobList, JobList);
}

int QJobReturnData::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarQJobReturnDataJobList) return take_member(s, JobList);
  return ReturnData::decode(id, s);
}

int QJobReturnData::do_insert(CV_Specification id, Element* v) {
  return ReturnData::do_insert(id, v);
}

Element* QJobReturnData::fetch(CV_Specification id) {
  if (id == CV_VarQJobReturnDataJobList) return &JobList;
  return ReturnData::fetch(id);
}
