/*
 * Turns checkpoint parameters into a sequence of numbered fields and back. encode writes the
 * CmdParms fields first and then its own, each under its specification number. For input, decode
 * deals with the time limit itself and passes other ids to CmdParms::decode, while do_insert
 * stores a single value by id and fetch hands one out. The static registrars make the field names
 * and the factory known during static initialisation.
 */
#include "api/common/CkptParms.h"

#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCkptParmsStepId, "CV_VarCkptParmsStepId"},
    {CV_VarCkptParmsPort, "CV_VarCkptParmsPort"},
    {CV_VarCkptParmsAdminCmd, "CV_VarCkptParmsAdminCmd"},
    {CV_VarCkptParmsCkptTimeLimit, "CV_VarCkptParmsCkptTimeLimit"},
    {CV_VarCkptParmsCkptType, "CV_VarCkptParmsCkptType"},
    {CV_VarCkptParmsWaitOption, "CV_VarCkptParmsWaitOption"},
};
// The entry count is computed from the table, so a new field name needs only a new row.
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new CkptParms(CMD_FROM_USER);
}
ContextRegistrar g_factory(CV_CkptParmsType, make);
}  // namespace

CkptParms::CkptParms(CmdType origin) : CmdParms(origin) {}

// The results are string literals: they stay valid for the whole run and must not be freed.
const char* CkptParms::typeName(int type) {
  switch (type) {
    case CKPT_NONE:
      return "CKPT_NONE";
    case CKPT_AND_CONTINUE:
      return "CKPT_AND_CONTINUE";
    case CKPT_AND_TERMINATE:
      return "CKPT_AND_TERMINATE";
    case CKPT_AND_HOLD:
      return "CKPT_AND_HOLD";
    case CKPT_AND_VACATE:
      return "CKPT_AND_VACATE";
    case CKPT_AND_FLUSH:
      return "CKPT_AND_FLUSH";
    case CKPT_ABORT:
      return "CKPT_ABORT";
    default:
      return "UNKNOWN";
  }
}

// The chain stops at the first write that fails and answers 0, so part of the fields may already
// be in the stream. The time limit is an object, so its number and the object itself are routed
// one after the other.
int CkptParms::encode(CvStream& s) {
  int spec = CV_VarCkptParmsCkptTimeLimit;
  Element* limit = &CkptTimeLimit;
  return CmdParms::encode(s) && put_string(s, CV_VarCkptParmsStepId, StepId) &&
         put_int(s, CV_VarCkptParmsPort, Port) && put_int(s, CV_VarCkptParmsAdminCmd, AdminCmd) &&
         s.route(spec) && s.route(limit) && put_int(s, CV_VarCkptParmsCkptType, CkptType) &&
         put_int(s, CV_VarCkptParmsWaitOption, WaitOption);
}

int CkptParms::decode(CV_Specification id, CvStream& s) {
  // The time limit is handled here, which is why do_insert has no case for it.
  if (id != CV_VarCkptParmsCkptTimeLimit) return CmdParms::decode(id, s);
  Element* limit = &CkptTimeLimit;
  return Element::route_decode(s, limit);
}

int CkptParms::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCkptParmsStepId:
      return take_string(v, StepId);
    case CV_VarCkptParmsPort:
      return take_int(v, Port);
    case CV_VarCkptParmsAdminCmd:
      return take_int(v, AdminCmd);
    case CV_VarCkptParmsCkptType:
      return take_int(v, CkptType);
    case CV_VarCkptParmsWaitOption:
      return take_int(v, WaitOption);
    default:
      return CmdParms::do_insert(id, v);
  }
}

Element* CkptParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCkptParmsStepId:
      return Element::allocate_string(StepId);
    case CV_VarCkptParmsPort:
      return Element::allocate_int(Port);
    case CV_VarCkptParmsAdminCmd:
      return Element::allocate_int(AdminCmd);
    case CV_VarCkptParmsCkptTimeLimit: {
      // The caller gets a new object on each call, so changing it leaves CkptTimeLimit as it was.
      auto* copy = new CvLimit(CvLimit::LIMIT_CKPT_TIME);
      copy->assign(CkptTimeLimit);
      return copy;
    }
    case CV_VarCkptParmsCkptType:
      return Element::allocate_int(CkptType);
    case CV_VarCkptParmsWaitOption:
      return Element::allocate_int(WaitOption);
    default:
      return CmdParms::fetch(id);
  }
}
