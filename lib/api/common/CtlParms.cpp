#include "api/common/CtlParms.h"

#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCtlParmsType, "CV_VarCtlParmsType"},
    {CV_CtlParmsCommandlist, "CV_CtlParmsCommandlist"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CtlParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_CtlParmsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_CtlParmsType, "CtlParms"); }
} g_type_name;
}  // namespace

int CtlParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarCtlParmsType, type_) &&
         put_strings(s, CV_CtlParmsCommandlist, Commandlist);
}

int CtlParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCtlParmsType: {
      int t = -1;
      if (!take_int(v, t)) return 0;
      type_ = static_cast<CtlType>(t);
      return 1;
    }
    case CV_CtlParmsCommandlist:
      return take_strings(v, Commandlist);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CtlParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCtlParmsType:
      return Element::allocate_int(type_);
    case CV_CtlParmsCommandlist:
      return make_strings(Commandlist);
    default:
      return CmdParms::fetch(id);
  }
}
