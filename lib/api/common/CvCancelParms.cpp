#include "api/common/CvCancelParms.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCancelParmsUserlist, "CV_VarCancelParmsUserlist"},
    {CV_VarCancelParmsHostlist, "CV_VarCancelParmsHostlist"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CvCancelParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_CancelParmsType, make);
}  // namespace

int CvCancelParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_strings(s, CV_VarCancelParmsUserlist, Userlist) &&
         put_strings(s, CV_VarCancelParmsHostlist, Hostlist);
}

int CvCancelParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCancelParmsUserlist:
      return take_strings(v, Userlist);
    case CV_VarCancelParmsHostlist:
      return take_strings(v, Hostlist);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CvCancelParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCancelParmsUserlist:
      return make_strings(Userlist);
    case CV_VarCancelParmsHostlist:
      return make_strings(Hostlist);
    default:
      return CmdParms::fetch(id);
  }
}
