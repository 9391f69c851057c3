// An ended step reported again from its file in the terminated directory,
// for the scheduling daemon's job commands about a step that is no longer
// in the starter table.
#include <unistd.h>

#include "job/Job.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "StartdLockGuards.h"

string Startd::terminatedStatusFile(const string& step_id) const {
  if (terminated_dir.empty() || !startd_step_id_is_safe(step_id)) return string();
  return terminated_dir + "/job_status." + step_id;
}

int Startd::reconstruct_terminated_step(const char* path, int hierarchical, const char* new_schedd_host) {
  const char* fn = __PRETTY_FUNCTION__;
  if (!path || !*path) return 0;
  TracedLock g(Starters.hic_lock, TracedLock::READ, fn, __LINE__, "HIC");
  auto* step = new StartdStep;
  step->Flags = 0x8000;
  string file(path);
  string dir = terminated_dir;
  bool rebuilt = step->reconstruct(const_cast<char*>(file.c_str()), const_cast<char*>(dir.c_str()));
  if (!step->job()) {
    g.release();
    delete step;
    return 0;
  }
  // The step has ended: the starter pid its file recorded is gone, and may
  // be another process's by now. No order or signal may reach it.
  step->StarterPid = 0;
  if (rebuilt && new_schedd_host && *new_schedd_host) {
    step->job()->scheddHost(string(new_schedd_host));
    step->Flags |= 0x20000;
    dprintfx(D_ALWAYS, "%s: Schedd host of job %s is changed to %s.", fn, step->job()->id().c_str(),
             new_schedd_host);
  }
  int answer = 0;
  if (!rebuilt || !step->isTerminated()) {
    dprintfx(D_ALWAYS, "%s: Step %s cannot be reported again from %s.\n", fn, step->id().c_str(), path);
    step->failedRecovery();
    delete_status_files(step->id());
  } else {
    int collecting = 0;
    if (hierarchical) {
      // Held for the collection that asks for it (nobody looks it up
      // before the HIC lock is free).
      step->Flags |= 0x10000;
      Starters.addHicEntry(step);
    }
    {
      ChildrenStatusGuard childrenHold(*step, fn);
      if (hierarchical) {
        // A cycle the file recorded is not the one that collects now.
        step->_hstate = Status::STATE_UNINITIALIZED;
      } else {
        dprintfx(D_HIERARCHICAL, "%s: Recontruct request is not from HIC .\n", fn);
        collecting = step->reCollectHierStatus();
      }
    }
    if (!collecting)
      dprintfx(D_HIERARCHICAL, "%s: Recontruct request is from HIC or recollection is not required .\n", fn);
    // Outside the Hic table no child's report finds the rebuilt step: the
    // nodes below report to the scheduling daemon then, and this node's
    // own status goes on in any case, else it would be lost.
    StatusLockGuard statusHold(*step, fn);
    step->processStatus();
    statusHold.release();
    answer = 1;
  }
  g.release();
  // The rebuild's own reference (the job made by reconstruct).
  step->unref(fn);
  return answer;
}
