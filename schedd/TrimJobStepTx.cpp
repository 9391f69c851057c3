/*
 * Answers 1 to let an element be routed and 0 to leave it out; ids are compared only for steps.
 */
#include "TrimJobStepTx.h"

#include "job/Step.h"
#include "sdo/CvType.h"
#include "util/Debug.h"

TrimJobStepTx::TrimJobStepTx(const string& step_id) : _step_id(step_id) {}

int TrimJobStepTx::enableRoute(Element* e) {
  if (!e || e->sub_type() != CV_StepType) return 1;
  auto* step = dynamic_cast<Step*>(e);
  if (!step || step->id() != _step_id) return 0;
  dprintfx(D_TRANSACTION, "JOB_START: Including step %s in job buffer.\n", _step_id.c_str());
  return 1;
}
