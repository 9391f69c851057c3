#include "api/common/CvPrioParms.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarPrioParmsPriority, "CV_VarPrioParmsPriority"},
    {CV_VarPrioParmsSteplist, "CV_VarPrioParmsSteplist"},
    {CV_VarPrioParmsJoblist, "CV_VarPrioParmsJoblist"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CvPrioParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_PrioParmsType, make);
}  // namespace

int CvPrioParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarPrioParmsPriority, Priority) &&
         put_strings(s, CV_VarPrioParmsSteplist, Steplist) && put_strings(s, CV_VarPrioParmsJoblist, Joblist);
}

int CvPrioParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarPrioParmsPriority:
      return take_int(v, Priority);
    case CV_VarPrioParmsSteplist:
      return take_strings(v, Steplist);
    case CV_VarPrioParmsJoblist:
      return take_strings(v, Joblist);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CvPrioParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarPrioParmsPriority:
      return Element::allocate_int(Priority);
    case CV_VarPrioParmsSteplist:
      return make_strings(Steplist);
    case CV_VarPrioParmsJoblist:
      return make_strings(Joblist);
    default:
      return CmdParms::fetch(id);
  }
}
