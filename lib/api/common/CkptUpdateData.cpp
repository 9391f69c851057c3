/*
 * Carries a checkpoint's status as numbered fields and hands it to the operation that fits its
 * event. encode writes the fields in a fixed order, do_insert stores one by its id and fetch reads
 * one back, so a new field needs a place in all three and in the name table. processData looks
 * only at Event and calls one of the virtual operations, whose versions here leave the step alone.
 */
#include "api/common/CkptUpdateData.h"

#include "api/common/CommandRoute.h"
#include "sdo/FieldRoute.h"
#include "util/Ref.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarCkptUpdateStepId, "CV_VarCkptUpdateStepId"},
    {CV_VarCkptUpdateEvent, "CV_VarCkptUpdateEvent"},
    {CV_VarCkptUpdateStartTime, "CV_VarCkptUpdateStartTime"},
    {CV_VarCkptUpdateEndTime, "CV_VarCkptUpdateEndTime"},
    {CV_VarCkptUpdateReturnCode, "CV_VarCkptUpdateReturnCode"},
    {CV_VarCkptUpdatePrimaryErr, "CV_VarCkptUpdatePrimaryErr"},
    {CV_VarCkptUpdateSecondaryErr, "CV_VarCkptUpdateSecondaryErr"},
    {CV_VarCkptUpdateExtendedErr, "CV_VarCkptUpdateExtendedErr"},
    {CV_VarCkptUpdateErrorMsg, "CV_VarCkptUpdateErrorMsg"},
    {CV_VarCkptUpdateWillTerminate, "CV_VarCkptUpdateWillTerminate"},
    {CV_VarCkptUpdateWallClockUsed, "CV_VarCkptUpdateWallClockUsed"},
    {CV_VarCkptUpdateRemoteParms, "CV_VarCkptUpdateRemoteParms"},
};
// The registrar gets the table and its length, computed from the array so that it follows added
// rows.
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

// The object starts with the defaults of the class, so a field that never arrives keeps its
// default, for example CKPT_START as the event.
Context* make() {
  return new CkptUpdateData;
}
ContextRegistrar g_factory(CV_CkptUpdateType, make);
}  // namespace

CkptUpdateData::~CkptUpdateData() {
  remote_.reset(nullptr);
}

void CkptUpdateData::remoteParms(RemoteCmdParms* r) {
  // The new reference is taken before the assignment drops the old one, so passing the object
  // already held does not destroy it.
  remote_ = Ref<RemoteCmdParms>(r, nullptr);
}

int CkptUpdateData::processCkptStart(Step*) {
  return 0;
}
int CkptUpdateData::processCkptEnd(Step*) {
  return 0;
}
int CkptUpdateData::processCkptStartFail(Step*) {
  return 0;
}
bool CkptUpdateData::requestCkpt(Step*) {
  return false;
}

// A result of 0 is ambiguous: it can be a refused request, a default operation or an event without
// a case. A caller that must tell them apart has to look at Event too.
int CkptUpdateData::processData(Step* step) {
  switch (Event) {
    case CKPT_REQUEST:
      // The answer is both stored and returned, so it can still be read from the object after the
      // call. Other events leave requestAnswer untouched.
      requestAnswer = requestCkpt(step) ? 1 : 0;
      return requestAnswer;
    case CKPT_START:
      return processCkptStart(step);
    case CKPT_END:
    // A status report is treated just like an end, so an override of processCkptEnd must cope with
    // both and can check Event to tell them apart.
    case CKPT_STATUS:
      return processCkptEnd(step);
    case CKPT_START_FAIL:
      return processCkptStartFail(step);
    // CKPT_REMOTE lands here as well: it has a name in eventName but no operation.
    default:
      return 0;
  }
}

const char* CkptUpdateData::eventName(int event) {
  switch (event) {
    case CKPT_REQUEST:
      return "CKPT_REQUEST";
    case CKPT_START:
      return "CKPT_START";
    case CKPT_END:
      return "CKPT_END";
    case CKPT_STATUS:
      return "CKPT_STATUS";
    case CKPT_START_FAIL:
      return "CKPT_START_FAIL";
    case CKPT_REMOTE:
      return "CKPT_REMOTE";
    default:
      return "UNKNOWN";
  }
}

// The first failed write ends the chain with 0, and the later fields are not written. The routing
// parameters go last, after the plain strings and numbers.
int CkptUpdateData::encode(CvStream& s) {
  return put_string(s, CV_VarCkptUpdateStepId, StepId) && put_int(s, CV_VarCkptUpdateEvent, Event) &&
         put_int(s, CV_VarCkptUpdateStartTime, StartTime) && put_int(s, CV_VarCkptUpdateEndTime, EndTime) &&
         put_int(s, CV_VarCkptUpdateReturnCode, ReturnCode) &&
         put_int(s, CV_VarCkptUpdatePrimaryErr, PrimaryErr) &&
         put_int(s, CV_VarCkptUpdateSecondaryErr, SecondaryErr) &&
         put_int(s, CV_VarCkptUpdateExtendedErr, ExtendedErr) &&
         put_string(s, CV_VarCkptUpdateErrorMsg, ErrorMsg) &&
         put_int(s, CV_VarCkptUpdateWillTerminate, WillTerminate) &&
         put_int(s, CV_VarCkptUpdateWallClockUsed, WallClockUsed) &&
         put_context(s, CV_VarCkptUpdateRemoteParms, remote_.get());
}

// Each value is stored under its id alone, so the order of arrival does not matter, and a repeated
// id is handed to the same member again.
int CkptUpdateData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarCkptUpdateStepId:
      return take_string(v, StepId);
    case CV_VarCkptUpdateEvent:
      return take_int(v, Event);
    case CV_VarCkptUpdateStartTime:
      return take_int(v, StartTime);
    case CV_VarCkptUpdateEndTime:
      return take_int(v, EndTime);
    case CV_VarCkptUpdateReturnCode:
      return take_int(v, ReturnCode);
    case CV_VarCkptUpdatePrimaryErr:
      return take_int(v, PrimaryErr);
    case CV_VarCkptUpdateSecondaryErr:
      return take_int(v, SecondaryErr);
    case CV_VarCkptUpdateExtendedErr:
      return take_int(v, ExtendedErr);
    case CV_VarCkptUpdateErrorMsg:
      return take_string(v, ErrorMsg);
    case CV_VarCkptUpdateWillTerminate:
      return take_int(v, WillTerminate);
    case CV_VarCkptUpdateWallClockUsed:
      return take_int(v, WallClockUsed);
    case CV_VarCkptUpdateRemoteParms: {
      // A null value or an object of another type gives null here; the call then answers 0 and the
      // parameters held so far stay in place.
      auto* r = dynamic_cast<RemoteCmdParms*>(v);
      if (!r) return 0;
      remoteParms(r);
      return 1;
    }
    // An unknown id counts as success and its value is ignored, so an extra field does not make
    // the insertion fail. CkptParms differs: it passes such ids to its base class.
    default:
      return 1;
  }
}

// Strings and numbers come back as newly allocated elements, detached from the members.
Element* CkptUpdateData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarCkptUpdateStepId:
      return Element::allocate_string(StepId);
    case CV_VarCkptUpdateEvent:
      return Element::allocate_int(Event);
    case CV_VarCkptUpdateStartTime:
      return Element::allocate_int(StartTime);
    case CV_VarCkptUpdateEndTime:
      return Element::allocate_int(EndTime);
    case CV_VarCkptUpdateReturnCode:
      return Element::allocate_int(ReturnCode);
    case CV_VarCkptUpdatePrimaryErr:
      return Element::allocate_int(PrimaryErr);
    case CV_VarCkptUpdateSecondaryErr:
      return Element::allocate_int(SecondaryErr);
    case CV_VarCkptUpdateExtendedErr:
      return Element::allocate_int(ExtendedErr);
    case CV_VarCkptUpdateErrorMsg:
      return Element::allocate_string(ErrorMsg);
    case CV_VarCkptUpdateWillTerminate:
      return Element::allocate_int(WillTerminate);
    case CV_VarCkptUpdateWallClockUsed:
      return Element::allocate_int(WallClockUsed);
    case CV_VarCkptUpdateRemoteParms:
      // Unlike the cases above, this gives out the held object itself, or null when there is none;
      // the update keeps its own reference.
      return remote_.get();
    default:
      return nullptr;
  }
}
