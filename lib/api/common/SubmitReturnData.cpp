/*
 * Adds two strings to the ReturnData reply and registers the type, so that a received one can be
 * built and filled field by field. Encoding writes the base part first; do_insert and fetch handle
 * their own two ids and leave the others to the base class.
 */
#include "api/common/SubmitReturnData.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarSubmitReturnDataJobId, "CV_VarSubmitReturnDataJobId"},
    {CV_VarSubmitReturnDataScheddHost, "CV_VarSubmitReturnDataScheddHost"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

// A decoded reply starts with this origin, whoever sent it.
Context* make() {
  return new SubmitReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_SubmitReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_SubmitReturnDataType, "SubmitReturnData"); }
} g_type_name;
}  // namespace

int SubmitReturnData::encode(CvStream& s) {
  // The && chain stops at the first failed write, and encode then answers 0.
  return ReturnData::encode(s) && put_string(s, CV_VarSubmitReturnDataJobId, JobId) &&
         put_string(s, CV_VarSubmitReturnDataScheddHost, ScheddHost);
}

int SubmitReturnData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarSubmitReturnDataJobId:
      return take_string(v, JobId);
    case CV_VarSubmitReturnDataScheddHost:
      return take_string(v, ScheddHost);
    default:
      // Without this fallback the fields of the base part would not be stored.
      return ReturnData::do_insert(id, v);
  }
}

Element* SubmitReturnData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarSubmitReturnDataJobId:
      return Element::allocate_string(JobId);
    case CV_VarSubmitReturnDataScheddHost:
      return Element::allocate_string(ScheddHost);
    default:
      return ReturnData::fetch(id);
  }
}
