/*
 * Moves the filters of a query between a QueryParms object and a tagged stream. Static objects
 * register the field names and a maker for the type code; encode writes the CmdParms part and then
 * the fields under their identifiers, and do_insert stores one decoded element in the member its
 * identifier names. fetch goes the other way and answers one field as an element. The three
 * methods and the name table list the same fifteen fields, so a new field has to be added in all
 * four.
 */
#include "api/common/QueryParms.h"

#include "sdo/FieldRoute.h"

namespace {
// The bounds ORIGIN (37000) and MAX (37016) name no field and have no row; the rows run from 37001
// to 37015.
const SpecificationName kNames[] = {
    {CV_VarQueryParmsFlag, "CV_VarQueryParmsFlag"},
    {CV_VarQueryParmsDataFilter, "CV_VarQueryParmsDataFilter"},
    {CV_VarQueryParmsClassList, "CV_VarQueryParmsClassList"},
    {CV_VarQueryParmsGroupList, "CV_VarQueryParmsGroupList"},
    {CV_VarQueryParmsHostList, "CV_VarQueryParmsHostList"},
    {CV_VarQueryParmsJobList, "CV_VarQueryParmsJobList"},
    {CV_VarQueryParmsStepList, "CV_VarQueryParmsStepList"},
    {CV_VarQueryParmsUserList, "CV_VarQueryParmsUserList"},
    {CV_VarQueryParmsOptions, "CV_VarQueryParmsOptions"},
    {CV_VarQueryParmsEnumVector, "CV_VarQueryParmsEnumVector"},
    {CV_VarQueryParmsProcList, "CV_VarQueryParmsProcList"},
    {CV_VarQueryParmsReservationList, "CV_VarQueryParmsReservationList"},
    {CV_VarQueryParmsBlockList, "CV_VarQueryParmsBlockList"},
    {CV_VarQueryParmsMidplaneList, "CV_VarQueryParmsMidplaneList"},
    {CV_VarQueryParmsETagList, "CV_VarQueryParmsETagList"},
};
// The row count is computed from the array, 15 here, so a row added above is registered without
// another edit.
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

// A maker gets no arguments, so the object starts with CMD_FROM_USER as its origin.
Context* make() {
  return new QueryParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_QueryParmsType, make);
}  // namespace

// The && chain stops at the first put that fails and answers 0, which can leave a record holding
// only the fields before it.
int QueryParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarQueryParmsFlag, Flag) &&
         put_int(s, CV_VarQueryParmsDataFilter, DataFilter) &&
         put_strings(s, CV_VarQueryParmsClassList, ClassList) &&
         put_strings(s, CV_VarQueryParmsGroupList, GroupList) &&
         put_strings(s, CV_VarQueryParmsHostList, HostList) &&
         put_strings(s, CV_VarQueryParmsJobList, JobList) &&
         put_strings(s, CV_VarQueryParmsStepList, StepList) &&
         put_strings(s, CV_VarQueryParmsUserList, UserList) && put_int(s, CV_VarQueryParmsOptions, Options) &&
         put_ints(s, CV_VarQueryParmsEnumVector, EnumVector) &&
         put_strings(s, CV_VarQueryParmsProcList, ProcList) &&
         put_strings(s, CV_VarQueryParmsReservationList, ReservationList) &&
         put_strings(s, CV_VarQueryParmsBlockList, BlockList) &&
         put_strings(s, CV_VarQueryParmsMidplaneList, MidplaneList) &&
         put_strings(s, CV_VarQueryParmsETagList, ETagList);
}

// The answer is that of the take call, so an element it refuses makes the insert fail.
int QueryParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarQueryParmsFlag:
      return take_int(v, Flag);
    case CV_VarQueryParmsDataFilter:
      return take_int(v, DataFilter);
    case CV_VarQueryParmsClassList:
      return take_strings(v, ClassList);
    case CV_VarQueryParmsGroupList:
      return take_strings(v, GroupList);
    case CV_VarQueryParmsHostList:
      return take_strings(v, HostList);
    case CV_VarQueryParmsJobList:
      return take_strings(v, JobList);
    case CV_VarQueryParmsStepList:
      return take_strings(v, StepList);
    case CV_VarQueryParmsUserList:
      return take_strings(v, UserList);
    case CV_VarQueryParmsOptions:
      return take_int(v, Options);
    case CV_VarQueryParmsEnumVector:
      return take_ints(v, EnumVector);
    case CV_VarQueryParmsProcList:
      return take_strings(v, ProcList);
    case CV_VarQueryParmsReservationList:
      return take_strings(v, ReservationList);
    case CV_VarQueryParmsBlockList:
      return take_strings(v, BlockList);
    case CV_VarQueryParmsMidplaneList:
      return take_strings(v, MidplaneList);
    case CV_VarQueryParmsETagList:
      return take_strings(v, ETagList);
    // Identifiers outside this class's own fields, such as those of the command part, go to the
    // base class.
    default:
      return CmdParms::do_insert(id, v);
  }
}

// Integers leave through allocate_int and lists through make_strings or make_ints, the
// counterparts of the take calls in do_insert. An Options never set is answered as -1, its
// default.
Element* QueryParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarQueryParmsFlag:
      return Element::allocate_int(Flag);
    case CV_VarQueryParmsDataFilter:
      return Element::allocate_int(DataFilter);
    case CV_VarQueryParmsClassList:
      return make_strings(ClassList);
    case CV_VarQueryParmsGroupList:
      return make_strings(GroupList);
    case CV_VarQueryParmsHostList:
      return make_strings(HostList);
    case CV_VarQueryParmsJobList:
      return make_strings(JobList);
    case CV_VarQueryParmsStepList:
      return make_strings(StepList);
    case CV_VarQueryParmsUserList:
      return make_strings(UserList);
    case CV_VarQueryParmsOptions:
      return Element::allocate_int(Options);
    case CV_VarQueryParmsEnumVector:
      return make_ints(EnumVector);
    case CV_VarQueryParmsProcList:
      return make_strings(ProcList);
    case CV_VarQueryParmsReservationList:
      return make_strings(ReservationList);
    case CV_VarQueryParmsBlockList:
      return make_strings(BlockList);
    case CV_VarQueryParmsMidplaneList:
      return make_strings(MidplaneList);
    case CV_VarQueryParmsETagList:
      return make_strings(ETagList);
    default:
      return CmdParms::fetch(id);
  }
}
