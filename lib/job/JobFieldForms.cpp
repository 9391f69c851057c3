#include "job/JobFieldForms.h"

#include "job/CpuUsage.h"
#include "job/CvNetworkUsage.h"
#include "job/EventUsage.h"
#include "job/MachineUsage.h"
#include "job/NodeMachineUsage.h"
#include "job/Rusage.h"
#include "job/Status.h"
#include "job/TaskInstance.h"
#include "job/TaskVars.h"
#include "sdo/CvType.h"
#include "sdo/FieldView.h"

// A class added here decodes each of its fields (in Context::decode or its
// own decode) as one framed element and does not route itself otherwise.
void add_job_field_forms(FieldView& view) {
  view.fieldForm({CV_JobType, CV_StepType, CV_StepVarsType, CV_EnvRefType, CV_LimitType, CV_CredentialType,
                  CV_NodeType, CV_TaskType, CV_TaskVarsType, CV_TaskInstanceType, CV_CpuUsageType, CV_RusageType,
                  CV_DispatchUsageType, CV_EventUsageType, CV_StatusType, CV_MachineUsageType,
                  CV_NodeMachineUsageType, CV_NetworkUsageType, CV_UserSpecifiedStepDataType, CV_MachineType});
}
