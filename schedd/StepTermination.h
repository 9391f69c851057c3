// The termination of one step that the central manager's terminate request
// (JobTerminateCmd 133) and the programming interface's terminate and
// signal request (JobControlSigCmd 220) share: the cancel message, the
// interactive step that can only be removed, and the remove, vacate, hold
// or signal itself. The slow work (remove, vacate) is handed to the
// daemon's threads, which hold their own step references.
#pragma once

#include "api/common/TerminateType.h"
#include "util/String.h"

class KmDaemon;
class ScheddStep;

// Terminates the step of ss as type asks, for user (the name put in the
// step's messages); sig is the signal the request carries (null: none).
// Takes the step's write lock under lock_label and releases it; the
// caller keeps its step reference. REQUIRES that the caller holds no lock
// of the step or its job.
void terminate_step(KmDaemon& daemon, ScheddStep* ss, const string& user, int type, int* sig,
                    const char* lock_label);

// The answer to a terminate request for a step this daemon does not hold:
// logs that the step is taken as already removed and queues its removed
// notice (JobRemovedCmd) to the central manager.
void assume_step_removed(KmDaemon& daemon, const string& step_id, const char* ref_label);

// The parse of a terminate request's id: true for an id whose last part
// is a number. step is true when the id has the form of a step id (it ends
// in two numbered parts, "<host>.<job>.<step>") and false when it can only
// name a job; the caller looks the id up as a job first, since a job of a
// host named by its address ends in two numbered parts as well.
bool parse_proc_id(const string& id, bool& step);
