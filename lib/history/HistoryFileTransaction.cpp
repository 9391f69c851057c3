/*
 * Decides, element by element, what a routed job record may contain.
 */
#include "history/HistoryFileTransaction.h"

#include "job/Step.h"
#include "sdo/Element.h"

int HistoryFileTransaction::enableRoute(Element* e) {
  if (!e) return 0;
  if (e->sub_type() != CV_StepType) return 1;
  auto* s = dynamic_cast<Step*>(e);
  return s && s->id() == step_id_;
}
