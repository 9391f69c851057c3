/*
 * Carries a checkpoint order as tagged fields behind the inherited part. encode writes them in a
 * fixed sequence, decode reads the time limit itself and leaves other ids to the base class, and
 * do_insert stores a value by its id. The limit takes its own way because it is an Element
 * embedded in the object, not a plain value to be wrapped.
 */
#include "api/common/HalcyonCkptParms.h"

#include "api/common/CommandRoute.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarHalcyonCkptParmsHalcyonJobID, "CV_VarHalcyonCkptParmsHalcyonJobID"},
    {CV_VarHalcyonCkptParmsCkptDir, "CV_VarHalcyonCkptParmsCkptDir"},
    {CV_VarHalcyonCkptParmsCredential, "CV_VarHalcyonCkptParmsCredential"},
    {CV_VarHalcyonCkptParmsSoftLimitExceeded, "CV_VarHalcyonCkptParmsSoftLimitExceeded"},
    {CV_VarHalcyonCkptParmsCkptTimeLimit, "CV_VarHalcyonCkptParmsCkptTimeLimit"},
    {CV_VarHalcyonCkptParmsScheddHostName, "CV_VarHalcyonCkptParmsScheddHostName"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
}  // namespace

HalcyonCkptParms::~HalcyonCkptParms() {
  credential_.reset(__PRETTY_FUNCTION__);
}

void HalcyonCkptParms::credential(Credential* c) {
  credential_ = Ref<Credential>(c, __PRETTY_FUNCTION__);
}

int HalcyonCkptParms::encode(CvStream& s) {
  // The limit's id and value are routed by hand as a pair, id first, which is the form decode
  // relies on: it gets the id and then reads the value.
  int spec = CV_VarHalcyonCkptParmsCkptTimeLimit;
  Element* limit = &StepCkptTimeLimit;
  // The chain stops at the first failure, so a 0 can leave part of the order already written to
  // the stream.
  return CkptParms::encode(s) && put_string(s, CV_VarHalcyonCkptParmsHalcyonJobID, HalcyonJobID) &&
         put_string(s, CV_VarHalcyonCkptParmsCkptDir, CkptDir) &&
         put_context(s, CV_VarHalcyonCkptParmsCredential, credential_.get()) &&
         put_int(s, CV_VarHalcyonCkptParmsSoftLimitExceeded, SoftLimitExceeded ? 1 : 0) && s.route(spec) &&
         s.route(limit) && put_string(s, CV_VarHalcyonCkptParmsScheddHostName, ScheddHostName);
}

int HalcyonCkptParms::decode(CV_Specification id, CvStream& s) {
  if (id != CV_VarHalcyonCkptParmsCkptTimeLimit) return CkptParms::decode(id, s);
  // Points at the member, so the incoming limit is read into the existing object.
  Element* limit = &StepCkptTimeLimit;
  return Element::route_decode(s, limit);
}

int HalcyonCkptParms::do_insert(CV_Specification id, Element* v) {
  // The time limit has no case here, since decode handles its id; a new field of that kind needs a
  // branch there too.
  switch (id) {
    case CV_VarHalcyonCkptParmsHalcyonJobID:
      return take_string(v, HalcyonJobID);
    case CV_VarHalcyonCkptParmsCkptDir:
      return take_string(v, CkptDir);
    case CV_VarHalcyonCkptParmsCredential:
      // The label spells out the setter's signature, so that a reference taken while decoding is
      // recorded under the setter's name.
      return take_typed(v, credential_, "void HalcyonCkptParms::credential(Credential*)");
    case CV_VarHalcyonCkptParmsSoftLimitExceeded: {
      // Read into a local first, so a failed take leaves the member as it was; a nonzero value
      // such as 2 counts as true.
      int flag = 0;
      if (!take_int(v, flag)) return 0;
      SoftLimitExceeded = flag != 0;
      return 1;
    }
    case CV_VarHalcyonCkptParmsScheddHostName:
      return take_string(v, ScheddHostName);
    default:
      return CkptParms::do_insert(id, v);
  }
}

Element* HalcyonCkptParms::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarHalcyonCkptParmsHalcyonJobID:
      return Element::allocate_string(HalcyonJobID);
    case CV_VarHalcyonCkptParmsCkptDir:
      return Element::allocate_string(CkptDir);
    case CV_VarHalcyonCkptParmsCredential:
      // Hands out the held object itself, not a new element as the other cases here do, and null
      // when no credential is set.
      return credential_.get();
    case CV_VarHalcyonCkptParmsSoftLimitExceeded:
      return Element::allocate_int(SoftLimitExceeded ? 1 : 0);
    case CV_VarHalcyonCkptParmsCkptTimeLimit: {
      // A separate copy, so changes to the fetched limit do not reach the order.
      auto* copy = new CvLimit(CvLimit::LIMIT_CKPT_TIME);
      copy->assign(StepCkptTimeLimit);
      return copy;
    }
    case CV_VarHalcyonCkptParmsScheddHostName:
      return Element::allocate_string(ScheddHostName);
    default:
      return CkptParms::fetch(id);
  }
}
