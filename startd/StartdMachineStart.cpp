// START evaluated between the machine's records: a node whose START turns
// reports at once instead of at the next regular record, so that the
// managers stop (or start) placing steps on it.
#include "Startd.h"
#include "StartdMachine.h"
#include "StartdRunPolicy.h"
#include "util/Debug.h"

void StartdMachine::reevaluateStart(time_t now) {
  int start = StartdRunPolicy::machineStart(this, now);
  if (start < 0) {
    dprintfx(D_ALWAYS, "Can't evaluate START expression, forcing an update\n");
    Startd::forceUpdate();
    return;
  }
  if (start == prev_start) return;
  dprintfx(D_ALWAYS, "START expression evaluation changes from %s to %s\n", prev_start ? "TRUE" : "FALSE",
           start ? "TRUE" : "FALSE");
  prev_start = start;
  Startd::forceUpdate();
}
