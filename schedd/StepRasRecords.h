// The RAS records of a step's state changes: the reject ("CV002001") and
// vacate ("CV002002") events, written even while RAS logging is switched
// off, and the job-life record of a completed or rejected step, written
// only while the job-life category is on and the step asks for traces.
// Each writes to the daemon's default RAS module and does nothing without
// one (or before its log is open).
//
// The caller holds the step's lock (the step's messages and states are
// read). Nothing here blocks: the module queues the rendered records.
#pragma once

#include "util/String.h"

class ScheddStep;

namespace step_ras {

// "Step %s has been rejected on node %s."; node may be empty (a reject
// that names no machine), the reason is the step's messages.
void rejected(ScheddStep* ss, const string& node);
// "Step %s has been vacated."
void vacated(ScheddStep* ss);
// The job-life record of the step's change to the completed state.
void completedRecord(ScheddStep* ss, int completion_code);
// The job-life record of the step's reject by the machine node, with the
// step's messages and reject count as the reason when it has messages.
void rejectedRecord(ScheddStep* ss, const string& node);

}  // namespace step_ras
