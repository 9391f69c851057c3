/*
 * Adds two strings to the base command parameters and moves them to and from a stream as fields
 * tagged with ids. The same ids appear in encode, do_insert and fetch, so a new field needs an
 * entry in each of them as well as in the name table.
 */
#include "api/common/MoveJobParms.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarMoveJobParmsJobId, "CV_VarMoveJobParmsJobId"},
    {CV_VarMoveJobParmsClusterName, "CV_VarMoveJobParmsClusterName"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  // The constructor has no default origin, so the factory must choose one; objects made here start
  // as CMD_FROM_USER.
  return new MoveJobParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_MoveJobParmsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_MoveJobParmsType, "MoveJobParms"); }
} g_type_name;
}  // namespace

int MoveJobParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_string(s, CV_VarMoveJobParmsJobId, JobId) &&
         put_string(s, CV_VarMoveJobParmsClusterName, ClusterName);
}

int MoveJobParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarMoveJobParmsJobId:
      return take_string(v, JobId);
    case CV_VarMoveJobParmsClusterName:
      return take_string(v, ClusterName);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* MoveJobParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarMoveJobParmsJobId:
      return Element::allocate_string(JobId);
    case CV_VarMoveJobParmsClusterName:
      return Element::allocate_string(ClusterName);
    default:
      return CmdParms::fetch(id);
  }
}
