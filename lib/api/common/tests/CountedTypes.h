// Installs live-counted versions of every object type the command, reply,
// event and update decoders make (the jobs and steps that events carry
// included), and a stand-in machine, in the object factory (idempotent;
// call from SetUp).
#pragma once

#include "api/common/AddJobRmEvent.h"
#include "api/common/AllJobsRmEvent.h"
#include "api/common/AllMachinesRmEvent.h"
#include "api/common/CkptParms.h"
#include "api/common/CkptReturnData.h"
#include "api/common/CkptUpdateData.h"
#include "api/common/CtlParms.h"
#include "api/common/CvCancelParms.h"
#include "api/common/CvHoldParms.h"
#include "api/common/CvModifyParms.h"
#include "api/common/CvPrioParms.h"
#include "api/common/DeleteJobRmEvent.h"
#include "api/common/HalcyonCkptParms.h"
#include "api/common/JobIdChangedRmEvent.h"
#include "api/common/JobMgrDownRmEvent.h"
#include "api/common/JobMgrUpRmEvent.h"
#include "api/common/JobStateChangeRmEvent.h"
#include "api/common/MachineConfigRmEvent.h"
#include "api/common/MachineDownRmEvent.h"
#include "api/common/MachineUpdateAdapterRmEvent.h"
#include "api/common/MachineUpdateRmEvent.h"
#include "api/common/MigrateParms.h"
#include "api/common/MigrateUpdateData.h"
#include "api/common/ModifyReturnData.h"
#include "api/common/MoveJobParms.h"
#include "api/common/MoveSpoolReturnData.h"
#include "api/common/QJobReturnData.h"
#include "api/common/QMclusterReturnData.h"
#include "api/common/QclassReturnData.h"
#include "api/common/QclusterReturnData.h"
#include "api/common/QmachineReturnData.h"
#include "api/common/QmachinegroupReturnData.h"
#include "api/common/QueryParms.h"
#include "api/common/RemoteCmdParms.h"
#include "api/common/ResourceManagerDownRmEvent.h"
#include "api/common/ResourceManagerUpRmEvent.h"
#include "api/common/ReturnData.h"
#include "api/common/RmRegistrationParms.h"
#include "api/common/SubmitReturnData.h"
#include "api/common/UpdateStepRmEvent.h"
#include "api/common/tests/WireTestSupport.h"
#include "job/CpuUsage.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Step.h"

namespace wire {

// Each registration ties a type code to a function that the factory calls when an object of that
// code is needed. Because these functions make Counted objects, a test can compare live() before
// and after decoding and notice one that was never released. Nothing here undoes the
// registrations, so they stay in force for later tests in the same program.
inline void install_counted_types() {
  // A static inside an inline function is one object for the whole program, so test files that
  // each call this share the flag, and the second call returns at once.
  static bool done = false;
  if (done) return;
  done = true;
  // The cast gives the lambda the return type Context*. Without it the lambda would return a
  // pointer to the counted class, which is a different function type.
  Context::register_context(CV_RemoteCmdParmsType,
                            [] { return static_cast<Context*>(new Counted<RemoteCmdParms>); });
  // Cpu usages and credentials are held by reference inside other records, such as MigrateParms,
  // so a release missed there shows up in the count.
  Context::register_context(CV_CpuUsageType, [] { return static_cast<Context*>(new Counted<CpuUsage>); });
  Context::register_context(CV_CredentialType, [] { return static_cast<Context*>(new Counted<Credential>); });
  // Jobs and steps are counted in their own right: one left behind is noticed even if the event
  // that carried it was freed.
  Context::register_context(CV_JobType, [] { return static_cast<Context*>(new Counted<Job>); });
  Context::register_context(CV_StepType, [] { return static_cast<Context*>(new Counted<Step>); });
  // No machine class is made by the factory: machines are found or made by
  // name in the machine registry. A stand-in takes that code here.
  Context::register_context(CV_MachineType, FakeMachine::make);
  // The configuration library makes machine groups only through its own
  // trees; lists of them received in replies need the factory to make one.
  if (Context* probe = Context::allocate_context(CV_MachineGroupType))
    release_element(probe);
  else
    Context::register_context(CV_MachineGroupType, [] { return static_cast<Context*>(new CvMachineGroup); });
// The arguments after the class go to its constructor each time an object is made.
// CV_COUNTED(CV_HoldParmsType, CvHoldParms, CMD_FROM_USER) thus registers a function that runs new
// Counted<CvHoldParms>(CMD_FROM_USER). The lambda captures nothing, so the arguments must be
// constants or globals, not local variables.
#define CV_COUNTED(code, T, ...) \
  Context::register_context(code, [] { return static_cast<Context*>(new Counted<T>(__VA_ARGS__)); })
  Context::register_context(CV_SchedulerRegistrationType,
                            [] { return static_cast<Context*>(new Counted<SchedulerRegistration>); });
  Context::register_context(CV_ClassType, [] { return static_cast<Context*>(new Counted<CvClass>); });
  // The constructor needs a command source, but the function called by the factory receives no
  // arguments, so a fixed one is given. Parameter records start as CMD_FROM_USER.
  CV_COUNTED(CV_QueryParmsType, QueryParms, CMD_FROM_USER);
  CV_COUNTED(CV_CtlParmsType, CtlParms, CMD_FROM_USER);
  CV_COUNTED(CV_RmRegistrationParmsType, RmRegistrationParms, CMD_FROM_USER);
  // Replies start as CMD_FROM_REMOTE_SCHEDD, unlike the parameter records around this line.
  CV_COUNTED(CV_QclassReturnDataType, QclassReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_CancelParmsType, CvCancelParms, CMD_FROM_USER);
  CV_COUNTED(CV_HoldParmsType, CvHoldParms, CMD_FROM_USER);
  CV_COUNTED(CV_PrioParmsType, CvPrioParms, CMD_FROM_USER);
  CV_COUNTED(CV_ModifyParmsType, CvModifyParms, CMD_FROM_USER);
  CV_COUNTED(CV_CkptParmsType, CkptParms, CMD_FROM_USER);
  CV_COUNTED(CV_MigrateParmsType, MigrateParms, CMD_FROM_USER);
  CV_COUNTED(CV_MoveJobParmsType, MoveJobParms, CMD_FROM_USER);
  CV_COUNTED(CV_ReturnDataType, ReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_ModifyReturnDataType, ModifyReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_SubmitReturnDataType, SubmitReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_MoveSpoolReturnDataType, MoveSpoolReturnData, CMD_FROM_REMOTE_SCHEDD);
  // This constructor takes another argument before the source; null is passed because the factory
  // has no object to supply.
  CV_COUNTED(CV_CkptReturnDataType, CkptReturnData, nullptr, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_QclusterReturnDataType, QclusterReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_QmachineReturnDataType, QmachineReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_QmachinegroupReturnDataType, QmachinegroupReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_QMclusterReturnDataType, QMclusterReturnData, CMD_FROM_REMOTE_SCHEDD);
  CV_COUNTED(CV_QJobReturnDataType, QJobReturnData, CMD_FROM_REMOTE_SCHEDD);
  // Updates are built without arguments, so they start with their default events, CKPT_START here
  // and MIGRATE_READY for migration.
  CV_COUNTED(CV_CkptUpdateType, CkptUpdateData);
  CV_COUNTED(CV_MigrateUpdateType, MigrateUpdateData);
  // Each event class has its own code and needs its own line. For a class left out, the factory
  // would go on using whatever it had before, and live() would not count those objects, so a leak
  // could pass unnoticed.
  CV_COUNTED(CV_ResourceManagerAddJobEventType, AddJobRmEvent);
  CV_COUNTED(CV_ResourceManagerDeleteJobEventType, DeleteJobRmEvent);
  CV_COUNTED(CV_ResourceManagerJobStateChangeEventType, JobStateChangeRmEvent);
  CV_COUNTED(CV_ResourceManagerMachineConfigEventType, MachineConfigRmEvent);
  CV_COUNTED(CV_ResourceManagerMachineUpdateEventType, MachineUpdateRmEvent);
  CV_COUNTED(CV_ResourceManagerMachineDownEventType, MachineDownRmEvent);
  CV_COUNTED(CV_ResourceManagerUpEventType, ResourceManagerUpRmEvent);
  CV_COUNTED(CV_ResourceManagerDownEventType, ResourceManagerDownRmEvent);
  CV_COUNTED(CV_ResourceManagerJobMgrUpEventType, JobMgrUpRmEvent);
  CV_COUNTED(CV_ResourceManagerJobMgrDownEventType, JobMgrDownRmEvent);
  CV_COUNTED(CV_ResourceManagerAllJobsEventType, AllJobsRmEvent);
  CV_COUNTED(CV_ResourceManagerAllMachinesEventType, AllMachinesRmEvent);
  CV_COUNTED(CV_ResourceManagerUpdateStepEventType, UpdateStepRmEvent);
  CV_COUNTED(CV_ResourceManagerJobIdChangeEventType, JobIdChangedRmEvent);
  CV_COUNTED(CV_ResourceManagerUpdateAdapterEventType, MachineUpdateAdapterRmEvent);
#undef CV_COUNTED
}

}  // namespace wire
