// The scheduling daemon's preempt and resume orders for one step, as both
// the direct orders (JobPreemptCommand, JobResumeCommand) and the node
// tree's job commands (StartdJobCmd) carry them out.
//
// The caller holds a reference on the step and none of its locks; each
// call takes the step lock for the preempt or resume itself and records
// the accounting event after releasing it. Failures are the answers of
// StartdStep::preempt and unpreempt.
#pragma once

class StartdStep;

// Preempts the step under its lock, then records "preempt_start" (also
// when the step could not be preempted): preempt's answer.
int preempt_and_record(StartdStep& step, const char* caller);
// Resumes the step under its lock, then records "preempt_end" and, when
// the resume failed, vacates the step: unpreempt's answer.
int resume_and_record(StartdStep& step, const char* caller);
