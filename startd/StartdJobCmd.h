// StartdJobCmd is the execution daemon's job command carried by a
// hierarchical message from the scheduling daemon (installed as
// HierJobCmd::_allocFcn, so every job command decoded here is one): remove
// (53), vacate (56), complete (89), verify (55), the removal of the step's
// files (17), a signal for the step (219), the removal of a step the
// scheduling daemon does not know (161), the barrier release (16), the
// checkpoint accounting events (215, 216), preemption and resumption (95,
// 96: StartdJobCmdPreempt.cpp; a preemption runs on a detached thread of
// its own, which holds a step reference, and records "preempt_start"; it
// is skipped when a later resumption has been taken before it runs; a
// resumption runs in deliver, records "preempt_end" and vacates a step
// whose resume failed).
//
// deliver looks the step up in the starter table, then in the Hic table
// (under the starter table's HIC lock held exclusive, so that a step whose
// hierarchical start is being admitted is seen whole), carries the command
// out on this node, logs the failed nodes of the message, and posts the
// message's semaphore. The outcome for this node is left in the status
// word: 3 (delivered, step found), 8 (HIC_STEP_NOT_FOUND), 16
// (HIC_STEP_TERMINATED: reported again from its terminated file) or 17
// (verified from the terminated file).
//
// Ownership: reference counted as every HierarchicalData; step holds one
// reference while deliver runs and none afterwards. Not shared between
// threads: each message delivers its own command once.
#pragma once

#include "net/HierarchicalData.h"
#include "job/Status.h"

class StartdStep;

class StartdJobCmd : public HierJobCmd {
 public:
  StartdJobCmd() = default;
  ~StartdJobCmd() override;
  static HierJobCmd* allocStartdJobCmd() { return new StartdJobCmd; }

  void deliver(Semaphore* semaphore, int& status, HierarchicalCommunique& message) override;

  // The member operations; step is the step found by deliver (or null).
  void killJob(int& status, int* signal);
  void vacateJob(int& status, int* signal);
  void completeJob(int& status);
  void verifyJob(int& status);
  void removeStep();
  void rmStartdFiles();
  // Starts the preemption thread of step (the daemon ends with exit code
  // 1 when it cannot be started).
  void preemptStep();
  // The resumption of step.
  void resumeStep();

  StartdStep* step = nullptr;

 private:
  // Runs the repeat test of the command under the step's
  // _childrenStatusLock: false when the command is already in force or the
  // step has ended; otherwise the step's hierarchical status is cleared and
  // _expt_state set to expected. Always true without a step.
  template <class Done>
  bool takeCommand(Done done, Status::state_code expected);
  // For a preemptable step: its hierarchical status cleared and
  // _expt_state set to expected under _childrenStatusLock; else false.
  bool takeOrder(Status::state_code expected);
  void barrier();
  void signalJob();
  void checkpointEnd();
};
