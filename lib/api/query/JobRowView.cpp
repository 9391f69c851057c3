/*
 * Builds, on the first call, a single FieldView listing the job, step and step-variable fields to
 * decode, and returns that same object on every later call.
 */
#include "api/query/JobRowView.h"

#include "job/Job.h"
#include "job/JobFieldForms.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "sdo/FieldView.h"

const FieldView& job_row_view() {
  // C++ runs a static local's initializer once even when threads arrive together, and the others
  // wait until the view is filled.
  static const FieldView* view = [] {
    auto* v = new FieldView;
    v->want(CV_JobType, {CV_VarJobNumber, CV_VarJobScheddHost, CV_VarJobId, CV_VarJobSteps, CV_VarJobCredential,
                         CV_VarJobName, CV_VarJobSubmitHost, CV_VarJobQueueDate, CV_VarJobStepType,
                         CV_VarJobSchedulerId, CV_VarJobApiPort, CV_VarJobQueueKey, CV_VarJobCompletionDate});
    v->want(CV_StepType,
            {CV_VarStepId, CV_VarStepName, CV_VarStepNumber, CV_VarStepFlags, CV_VarStepState,
             CV_VarStepCompletionCode, CV_VarStepCompletionDate, CV_VarStepStartTime, CV_VarStepDispatchTime,
             CV_VarStepEligibilityTime, CV_VarStepParallelMode, CV_VarStepSharingType, CV_VarStepHoldUntil,
             CV_VarStepPreemptingId, CV_VarStepCheckpointing, CV_VarStepVars, CV_VarStepMachines});
    v->want(CV_StepVarsType, {CV_VarStepVarsAccount, CV_VarStepVarsCheckpoint, CV_VarStepVarsJobClass,
                              CV_VarStepVarsImageSize, CV_VarStepVarsGroup, CV_VarStepVarsStartDate,
                              CV_VarStepVarsFlags, CV_VarStepVarsClusterOption});
    // Done before the pointer is handed out, so no reader sees a view that still lacks the
    // field-pair forms.
    add_job_field_forms(*v);
    return v;
  }();
  return *view;
}
