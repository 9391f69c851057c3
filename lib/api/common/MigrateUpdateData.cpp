#include "api/common/MigrateUpdateData.h"

#include "sdo/FieldRoute.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarMigrateUpdateStepId, "CV_VarMigrateUpdateStepId"},
    {CV_VarMigrateUpdateEvent, "CV_VarMigrateUpdateEvent"},
    {CV_VarMigrateUpdateStartTime, "CV_VarMigrateUpdateStartTime"},
    {CV_VarMigrateUpdateEndTime, "CV_VarMigrateUpdateEndTime"},
    {CV_VarMigrateUpdateMigrateStatus, "CV_VarMigrateUpdateMigrateStatus"},
    {CV_VarMigrateUpdateReturnCode, "CV_VarMigrateUpdateReturnCode"},
    {CV_VarMigrateUpdateToList, "CV_VarMigrateUpdateToList"},
    {CV_VarMigrateUpdateMessage, "CV_VarMigrateUpdateMessage"},
    {CV_VarMigrateUpdateWallClockUsed, "CV_VarMigrateUpdateWallClockUsed"},
    {CV_VarMigrateUpdateHalcyonJobId, "CV_VarMigrateUpdateHalcyonJobId"},
    {CV_VarMigrateUpdateSendingProcess, "CV_VarMigrateUpdateSendingProcess"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);

Context* make() {
  return new MigrateUpdateData;
}
ContextRegistrar g_factory(CV_MigrateUpdateType, make);
}  // namespace

int MigrateUpdateData::processMigrateEnd(Step*) {
  return 0;
}
int MigrateUpdateData::processMigrateMessage(Step*) {
  return 0;
}
int MigrateUpdateData::processMigrateReady(Step*) {
  return 0;
}
int MigrateUpdateData::processMigratePaused(Step*) {
  return 0;
}

int MigrateUpdateData::processData(Step* step) {
  switch (Event) {
    case MIGRATE_READY:
      return processMigrateReady(step);
    case MIGRATE_PAUSED:
      return processMigratePaused(step);
    case MIGRATE_MESSAGE:
      return processMigrateMessage(step);
    case MIGRATE_END:
      return processMigrateEnd(step);
    default:
      return 0;
  }
}

int MigrateUpdateData::encode(CvStream& s) {
  return put_string(s, CV_VarMigrateUpdateStepId, StepId) && put_int(s, CV_VarMigrateUpdateEvent, Event) &&
         put_int(s, CV_VarMigrateUpdateStartTime, StartTime) &&
         put_int(s, CV_VarMigrateUpdateEndTime, EndTime) &&
         put_ints(s, CV_VarMigrateUpdateMigrateStatus, MigrateStatus) &&
         put_int(s, CV_VarMigrateUpdateReturnCode, ReturnCode) &&
         put_strings(s, CV_VarMigrateUpdateToList, ToList) &&
         put_string(s, CV_VarMigrateUpdateMessage, Message) &&
         put_int(s, CV_VarMigrateUpdateWallClockUsed, WallClockUsed) &&
         put_string(s, CV_VarMigrateUpdateHalcyonJobId, HalcyonJobId) &&
         put_int(s, CV_VarMigrateUpdateSendingProcess, SendingProcess);
}

int MigrateUpdateData::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarMigrateUpdateStepId:
      return take_string(v, StepId);
    case CV_VarMigrateUpdateEvent:
      return take_int(v, Event);
    case CV_VarMigrateUpdateStartTime:
      return take_int(v, StartTime);
    case CV_VarMigrateUpdateEndTime:
      return take_int(v, EndTime);
    case CV_VarMigrateUpdateMigrateStatus:
      return take_ints(v, MigrateStatus);
    case CV_VarMigrateUpdateReturnCode:
      return take_int(v, ReturnCode);
    case CV_VarMigrateUpdateToList:
      return take_strings(v, ToList);
    case CV_VarMigrateUpdateMessage:
      return take_string(v, Message);
    case CV_VarMigrateUpdateWallClockUsed:
      return take_int(v, WallClockUsed);
    case CV_VarMigrateUpdateHalcyonJobId:
      return take_string(v, HalcyonJobId);
    case CV_VarMigrateUpdateSendingProcess:
      return take_int(v, SendingProcess);
    default:
      return 1;
  }
}

Element* MigrateUpdateData::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarMigrateUpdateStepId:
      return Element::allocate_string(StepId);
    case CV_VarMigrateUpdateEvent:
      return Element::allocate_int(Event);
    case CV_VarMigrateUpdateStartTime:
      return Element::allocate_int(StartTime);
    case CV_VarMigrateUpdateEndTime:
      return Element::allocate_int(EndTime);
    case CV_VarMigrateUpdateMigrateStatus:
      return make_ints(MigrateStatus);
    case CV_VarMigrateUpdateReturnCode:
      return Element::allocate_int(ReturnCode);
    case CV_VarMigrateUpdateToList:
      return make_strings(ToList);
    case CV_VarMigrateUpdateMessage:
      return Element::allocate_string(Message);
    case CV_VarMigrateUpdateWallClockUsed:
      return Element::allocate_int(WallClockUsed);
    case CV_VarMigrateUpdateHalcyonJobId:
      return Element::allocate_string(HalcyonJobId);
    case CV_VarMigrateUpdateSendingProcess:
      return Element::allocate_int(SendingProcess);
    default:
      return nullptr;
  }
}
