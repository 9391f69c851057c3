/*
 * Carries a register or unregister request between an external scheduler and the resource manager.
 * encode writes the base fields, the operation and the registration under their identifiers;
 * do_insert takes them back one at a time and leaves identifiers it does not know to CmdParms.
 */
#include "api/common/RmRegistrationParms.h"

#include "api/common/CommandRoute.h"
#include "sdo/CvType.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarRmRegistrationParmsOp, "CV_VarRmRegistrationParmsOp"},
    {CV_VarRmRegistrationParmsRegData, "CV_VarRmRegistrationParmsRegData"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new RmRegistrationParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_RmRegistrationParmsType, make);

struct TypeName {
  TypeName() { register_type_name(CV_RmRegistrationParmsType, "RmRegistrationParms"); }
} g_type_name;
}  // namespace

RmRegistrationParms::~RmRegistrationParms() {
  reg_.reset(nullptr);
}

void RmRegistrationParms::registration(SchedulerRegistration* r) {
  // The new reference is taken before the old one is dropped, so passing the registration already
  // held does not destroy it.
  reg_ = Ref<SchedulerRegistration>(r, nullptr);
}

int RmRegistrationParms::encode(CvStream& s) {
  return CmdParms::encode(s) && put_int(s, CV_VarRmRegistrationParmsOp, op_) &&
         put_context(s, CV_VarRmRegistrationParmsRegData, reg_.get());
}

int RmRegistrationParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarRmRegistrationParmsOp: {
      // Starts outside the valid range. Only 0 and 1 pass; a 2 is refused and op_ keeps its former
      // value.
      int op = -1;
      if (!take_int(v, op) || op < REGISTER || op > UNREGISTER) return 0;
      op_ = static_cast<registration_op>(op);
      return 1;
    }
    case CV_VarRmRegistrationParmsRegData:
      return take_typed(v, reg_, nullptr);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* RmRegistrationParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarRmRegistrationParmsOp:
      return Element::allocate_int(op_);
    case CV_VarRmRegistrationParmsRegData:
      // Hands out the held object itself, not a copy, and null when there is none.
      return reg_.get();
    default:
      return CmdParms::fetch(id);
  }
}
