#include "api/common/CvHoldParms.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarHoldParmsType, "CV_VarHoldParmsType"},
    {CV_VarHoldParmsUserlist, "CV_VarHoldParmsUserlist"},
    {CV_VarHoldParmsHostlist, "CV_VarHoldParmsHostlist"},
    {CV_VarHoldParmsSteplist, "CV_VarHoldParmsSteplist"},
    {CV_VarHoldParmsJoblist, "CV_VarHoldParmsJoblist"},
    {CV_VarHoldParmsMessages, "CV_VarHoldParmsMessages"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CvHoldParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_HoldParmsType, make);
}  // namespace

int CvHoldParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarHoldParmsType, Type) &&
         put_strings(s, CV_VarHoldParmsUserlist, Userlist) &&
         put_strings(s, CV_VarHoldParmsHostlist, Hostlist) &&
         put_strings(s, CV_VarHoldParmsSteplist, Steplist) &&
         put_strings(s, CV_VarHoldParmsJoblist, Joblist) && put_string(s, CV_VarHoldParmsMessages, Messages);
}

int CvHoldParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarHoldParmsType: {
      int t = 0;
      if (!take_int(v, t) || t < CV_HOLD_USER || t > CV_HOLD_REL_MOVE_JOB) return 0;
      Type = static_cast<CvHoldType>(t);
      return 1;
    }
    case CV_VarHoldParmsUserlist:
      return take_strings(v, Userlist);
    case CV_VarHoldParmsHostlist:
      return take_strings(v, Hostlist);
    case CV_VarHoldParmsSteplist:
      return take_strings(v, Steplist);
    case CV_VarHoldParmsJoblist:
      return take_strings(v, Joblist);
    case CV_VarHoldParmsMessages:
      return take_string(v, Messages);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CvHoldParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarHoldParmsType:
      return Element::allocate_int(Type);
    case CV_VarHoldParmsUserlist:
      return make_strings(Userlist);
    case CV_VarHoldParmsHostlist:
      return make_strings(Hostlist);
    case CV_VarHoldParmsSteplist:
      return make_strings(Steplist);
    case CV_VarHoldParmsJoblist:
      return make_strings(Joblist);
    case CV_VarHoldParmsMessages:
      return Element::allocate_string(Messages);
    default:
      return CmdParms::fetch(id);
  }
}
