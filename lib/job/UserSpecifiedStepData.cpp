/*
 * Carries the single integer of a step over a stream. With one attribute there is no field table:
 * encode, do_insert and fetch each compare or pass the one specification directly. Static objects
 * register its name, the type name and the factory.
 */
#include "job/UserSpecifiedStepData.h"

#include "job/FieldTable.h"

namespace {
const SpecificationName kNames[] = {{CV_VarUserSpecifiedStepDataValue, "CV_VarUserSpecifiedStepDataValue"}};
SpecificationRegistrar g_names(kNames, 1);
struct TypeName {
  TypeName() { register_type_name(CV_UserSpecifiedStepDataType, "UserSpecifiedStepData"); }
} g_type_name;
Context* make() {
  return new UserSpecifiedStepData;
}
ContextRegistrar g_reg(CV_UserSpecifiedStepDataType, make);
const char kEncode[] = "virtual int UserSpecifiedStepData::encode(CvStream&)";
}  // namespace

int UserSpecifiedStepData::encode(CvStream& s) {
  int ok = put_int(s, CV_VarUserSpecifiedStepDataValue, _value);
  // A failed write is reported whatever the debug flags; a successful one only under D_ROUTE.
  if (!ok || dprintf_flag_is_set(D_ROUTE)) model::report_route(ok, CV_VarUserSpecifiedStepDataValue, kEncode);
  return ok;
}

int UserSpecifiedStepData::do_insert(CV_Specification id, Element* value) {
  if (id == CV_VarUserSpecifiedStepDataValue) return take_int(value, _value);
  // An unknown id answers 1 and leaves the value alone.
  return 1;
}

Element* UserSpecifiedStepData::fetch(CV_Specification id) {
  return id == CV_VarUserSpecifiedStepDataValue ? Element::allocate_int(_value) : nullptr;
}
