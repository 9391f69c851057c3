// StarterProcess is the execution daemon's record of one child running the
// starter program: its command line, what the child does between fork and
// exec, and the reaper thread that waits for the child's end and hands it
// to the starter table.
//
// Ownership: made by the step's start; once spawned it belongs to its
// reaper thread, which deletes it after the end was handed on. After a
// failed spawn it stays with its creator.
// Failures: the exec calls answer the child's pid, or -1 (logged). A reaper
// thread that cannot be started ends the daemon with exit code 1.
#pragma once

#include <cstdint>
#include <vector>

#include "thread/Event.h"
#include "thread/Process.h"
#include "util/String.h"

class StartdStep;

class StarterProcess : public Process {
 public:
  StarterProcess() = default;
  ~StarterProcess() override;

  // A pre-started starter (no step), a starter for one step, and a starter
  // that takes up a step after a restart.
  int exec_starter();
  int exec_starter(const string& step_id);
  int exec_recover_starter(const string& step_id);
  // Binds this pre-started starter to a step (one reference on the step for
  // the reaper): it counts as active and, for a step without checkpointing,
  // joins process tracking. Answers its pid. Called by the pre-started lists
  // under their lock.
  int assignJobStep(StartdStep* startd_step);
  // The child side, between fork and exec.
  void initialize() override;
  // True when initialize() would change nothing: the daemon's effective
  // and this thread's filesystem ids are already root's.
  bool execOnly() const override;
  // Starts the reaper thread.
  void starterWait();
  static void reaper(void* self);

  // The argument vector of each path; element 0 is the program executed.
  static std::vector<string> starterArgs(const string& starter, const string& step_id, bool recovery,
                                         const string& comm_dir, const string& core_dir, const string& freezer_dir);
  // The hardware-counter wrapper put in front of a per-step starter:
  // program, group, CPU range and output file (execute_dir/<id with "."
  // made "-">.txt).
  // The program is hwcounterProgram(): CV_HWCOUNTER_PROGRAM when it is set
  // and not empty, else /usr/local/bin/hwctr.
  static string hwcounterProgram();
  static std::vector<string> hwcounterPrefix(const string& execute_dir, const string& step_id, int first_cpu,
                                             int last_cpu);

  Event event;
  string step_id;
  bool enable_checkpointing = false;
  StartdStep* step = nullptr;
  int real_StarterPid = 0;
  // When the spawn returned (ProcessTable::monotonic_ms), -1 before.
  int64_t spawned_at_ms = -1;

 private:
  int spawn(const std::vector<string>& args);
  // The daemon's environment with MP_CHECKPOINT=yes in place of any value
  // of its own: what a starter with checkpointing runs with.
  static std::vector<string> checkpointEnvironment();
  // Puts the starter of a step without checkpointing into its freezer
  // group; a failure is logged and drains the node.
  void registerWithTracking(const string& step_id, int pid);
};
