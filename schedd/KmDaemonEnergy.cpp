// The usage totals of a step that ends.
#include "KmDaemon.h"
#include "KmStep.h"
#include "ScheddStep.h"
#include "sdo/ProtocolVersion.h"

void KmDaemon::setStepUsageTotals(ScheddStep* ss) {
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (step->getOldestCVVersion() < CV_VERSION_ROLLUP_USAGES) {
    step->recalcUsageTotal();
    return;
  }
  // The roll-ups that came with the final statuses are the step's usage,
  // with those cached from machines that failed to report through the tree.
  ss->scrubRollupUsages();
  ss->transferRollupUsages();
}
