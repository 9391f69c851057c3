/*
 * Fills the object decoder's table with one creator function per event type code, so that an
 * incoming code can be turned into an empty object of the matching event class. Nothing here runs
 * by itself: the table gains these entries only when the function is called, unlike the parameter
 * classes, whose static objects register them at program start.
 */
#include "api/common/RmEventContexts.h"

#include "api/common/AddJobRmEvent.h"
#include "api/common/AllJobsRmEvent.h"
#include "api/common/AllMachinesRmEvent.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/JobIdChangedRmEvent.h"
#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "api/common/MachineUpdateAdapterRmEvent.h"
#include "api/common/MachineUpdateRmEvent.h"
#include "api/common/ResourceManagerDownRmEvent.h"
#include "api/common/ResourceManagerUpRmEvent.h"
#include "api/common/RmEvent.h"
#include "api/common/UpdateStepRmEvent.h"

// Each code must be paired with the class that uses it, since the code is all a reader has for
// choosing the class. The codes cannot be computed from cvr_event_type: the first twelve run from
// 187 to 198, but the last three are 203, 204 and 206. A new event class needs its own line here.
void register_rm_event_contexts() {
  Context::register_context(CV_ResourceManagerAddJobEventType, AddJobRmEvent::createNew);
  Context::register_context(CV_ResourceManagerDeleteJobEventType, DeleteJobRmEvent::createNew);
  Context::register_context(CV_ResourceManagerJobStateChangeEventType, JobStateChangeRmEvent::createNew);
  Context::register_context(CV_ResourceManagerMachineConfigEventType, MachineConfigRmEvent::createNew);
  Context::register_context(CV_ResourceManagerMachineUpdateEventType, MachineUpdateRmEvent::createNew);
  Context::register_context(CV_ResourceManagerMachineDownEventType, MachineDownRmEvent::createNew);
  Context::register_context(CV_ResourceManagerUpEventType, ResourceManagerUpRmEvent::createNew);
  Context::register_context(CV_ResourceManagerDownEventType, ResourceManagerDownRmEvent::createNew);
  Context::register_context(CV_ResourceManagerJobMgrUpEventType, JobMgrUpRmEvent::createNew);
  Context::register_context(CV_ResourceManagerJobMgrDownEventType, JobMgrDownRmEvent::createNew);
  Context::register_context(CV_ResourceManagerAllJobsEventType, AllJobsRmEvent::createNew);
  Context::register_context(CV_ResourceManagerAllMachinesEventType, AllMachinesRmEvent::createNew);
  Context::register_context(CV_ResourceManagerUpdateStepEventType, UpdateStepRmEvent::createNew);
  Context::register_context(CV_ResourceManagerJobIdChangeEventType, JobIdChangedRmEvent::createNew);
  Context::register_context(CV_ResourceManagerUpdateAdapterEventType, MachineUpdateAdapterRmEvent::createNew);
}
