// choose_job_mgr makes the job manager that runs the first step of a job on
// this node, by the step's parallel mode: SerialMgr for SERIAL and
// RIDGELINE, ParallelMgr for PARALLEL, MpichMgr for PARALLEL with the MPICH
// flag of its step variables; none (null) for PVM, NQS and MPICH. The
// parallel choices are logged ("Launching ... job manager").
//
// reject_job_mgr is for a step that got none: a SerialMgr that owns the
// step's status only to reject it (JobMgr::rejectAtStart), never to run
// it, and in message the rejection's text, naming the mode ("<program>:
// The job step <id> has parallel mode PVM, which this starter cannot
// run.").
//
// Ownership: a manager made holds a reference of its own on the job; the
// caller owns the manager. A job without a step gets none.
// Thread safety: none of its own; called where the starter assigns a step.
#pragma once

#include "util/String.h"

class Job;
class JobMgr;

JobMgr* choose_job_mgr(Job* job);
JobMgr* reject_job_mgr(Job* job, string& message);
