/*
 * Extends the base reply with five vectors and a held list of class records. The vectors go
 * through the shared put, take and make helpers, whereas the records use the matching methods of
 * records_, which also holds their references. Static objects register the field names, the
 * factory and the type name, and one set of ids links encode, do_insert and fetch.
 */
#include "api/common/QclassReturnData.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarQclassReturnDataClassNames, "CV_VarQclassReturnDataClassNames"},
    {CV_VarQclassReturnDataMaximumSlots, "CV_VarQclassReturnDataMaximumSlots"},
    {CV_VarQclassReturnDataFreeSlots, "CV_VarQclassReturnDataFreeSlots"},
    {CV_VarQclassReturnDataConstraints, "CV_VarQclassReturnDataConstraints"},
    {CV_VarQclassReturnDataClassNamesInConfig, "CV_VarQclassReturnDataClassNamesInConfig"},
    {CV_VarQclassReturnDataClassRecordsInConfig, "CV_VarQclassReturnDataClassRecordsInConfig"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new QclassReturnData(CMD_FROM_REMOTE_SCHEDD);
}
ContextRegistrar g_factory(CV_QclassReturnDataType, make);

struct TypeName {
  TypeName() { register_type_name(CV_QclassReturnDataType, "QclassReturnData"); }
} g_type_name;
}  // namespace

int QclassReturnData::encode(CvStream& s) {
  // Fields go out one after another and the chain ends at the first failure, so after a 0 the
  // later fields have not been written.
  return ReturnData::encode(s) && put_strings(s, CV_VarQclassReturnDataClassNames, ClassNames) &&
         put_ints(s, CV_VarQclassReturnDataMaximumSlots, MaximumSlots) &&
         put_ints(s, CV_VarQclassReturnDataFreeSlots, FreeSlots) &&
         put_ints(s, CV_VarQclassReturnDataConstraints, Constraints) &&
         put_strings(s, CV_VarQclassReturnDataClassNamesInConfig, ClassNamesInConfig) &&
         records_.put(s, CV_VarQclassReturnDataClassRecordsInConfig);
}

int QclassReturnData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    // ClassNames and the three integer vectors belong together by position, but each is taken
    // alone and no lengths are compared. A reader must keep an index within the size of each
    // vector it uses.
    case CV_VarQclassReturnDataClassNames:
      return take_strings(v, ClassNames);
    case CV_VarQclassReturnDataMaximumSlots:
      return take_ints(v, MaximumSlots);
    case CV_VarQclassReturnDataFreeSlots:
      return take_ints(v, FreeSlots);
    case CV_VarQclassReturnDataConstraints:
      return take_ints(v, Constraints);
    case CV_VarQclassReturnDataClassNamesInConfig:
      return take_strings(v, ClassNamesInConfig);
    case CV_VarQclassReturnDataClassRecordsInConfig:
      // CV_ClassType tells take which kind of record to accept; classRecord relies on this when it
      // casts an entry to CvClass without a check.
      return records_.take(v, CV_ClassType, nullptr);
    default:
      return ReturnData::do_insert(id, v);
  }
}

Element* QclassReturnData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarQclassReturnDataClassNames:
      return make_strings(ClassNames);
    case CV_VarQclassReturnDataMaximumSlots:
      return make_ints(MaximumSlots);
    case CV_VarQclassReturnDataFreeSlots:
      return make_ints(FreeSlots);
    case CV_VarQclassReturnDataConstraints:
      return make_ints(Constraints);
    case CV_VarQclassReturnDataClassNamesInConfig:
      return make_strings(ClassNamesInConfig);
    case CV_VarQclassReturnDataClassRecordsInConfig:
      return records_.make();
    default:
      return ReturnData::fetch(id);
  }
}
