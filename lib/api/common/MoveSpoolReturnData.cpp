/*
 * Extends the base reply with a job id and an integer flag, sent after the base fields. Static
 * registrars give names to the field ids and tie the type number to make. Incoming values are
 * sorted by id in do_insert, and fetch turns the stored values back into elements.
 */
#include "api/common/MoveSpoolReturnData.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarMoveSpoolReturnDataJobId, "CV_VarMoveSpoolReturnDataJobId"},
    {CV_VarMoveSpoolReturnDataDeleteJob, "CV_VarMoveSpoolReturnDataDeleteJob"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new MoveSpoolReturnData(CMD_FROM_LOCAL_SCHEDD);
}
ContextRegistrar g_factory(CV_MoveSpoolReturnDataType, make);
}  // namespace

int MoveSpoolReturnData::encode(CvStream& s) {
  return ReturnData::encode(s) && put_string(s, CV_VarMoveSpoolReturnDataJobId, JobId) &&
         put_int(s, CV_VarMoveSpoolReturnDataDeleteJob, DeleteJob);
}

int MoveSpoolReturnData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarMoveSpoolReturnDataJobId:
      return take_string(v, JobId);
    case CV_VarMoveSpoolReturnDataDeleteJob:
      return take_int(v, DeleteJob);
    default:
      // Ids not handled above are left to the base; without this default its fields would have no
      // way into the object.
      return ReturnData::do_insert(id, v);
  }
}

Element* MoveSpoolReturnData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarMoveSpoolReturnDataJobId:
      return Element::allocate_string(JobId);
    case CV_VarMoveSpoolReturnDataDeleteJob:
      return Element::allocate_int(DeleteJob);
    default:
      return ReturnData::fetch(id);
  }
}
