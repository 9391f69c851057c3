// The CPU files of a checkpointed step: the step's side, which finds the
// task instances, the directory and the owner for StepCpuMapFiles.
#include <pwd.h>

#include <algorithm>

#include "StartdStep.h"
#include "StepCpuMapFiles.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Task.h"
#include "job/TaskInstance.h"

namespace {

// Returns -1 as the group when uid is -1, has no passwd entry, or the lookup fails, which includes
// an entry whose strings overflow the 4096-byte buffer.
gid_t primary_group(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (uid != static_cast<uid_t>(-1) && getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
    return found->pw_gid;
  return static_cast<gid_t>(-1);
}

StepCpuMapFiles cpu_map_files(StartdStep& step) {
  std::vector<StepCpuMapFiles::Instance> instances;
  for (int n = 0; n < step.nodeCount(); ++n) {
    Node* node = step.getNode(n);
    if (!node) continue;
    ContextList<Task>::cursor_t c = nullptr;
    for (Task* t = node->tasks().next(c); t; t = node->tasks().next(c)) {
      // Master tasks add no instance, so the files are built from the other tasks' CPUs alone.
      if (t->isMaster()) continue;
      for (int i = 0; i < t->taskInstanceCount(); ++i) {
        TaskInstance* ti = t->taskInstance(i);
        if (!ti) continue;
        Vector<int>& cpus = ti->cpuUsage().cpuBArray();
        StepCpuMapFiles::Instance inst{ti->id(), {}};
        for (int k = 0; k < cpus.size(); ++k) inst.cpus.push_back(cpus[k]);
        // Only the copy is sorted; the instance's own CPU array, held by reference above, keeps
        // its order.
        std::sort(inst.cpus.begin(), inst.cpus.end());
        instances.push_back(std::move(inst));
      }
    }
  }
  // The job's credential names its owner; a step rebuilt from its status
  // file has the uid alone.
  Credential* cred = step.job() ? step.job()->credential() : nullptr;
  uid_t uid = cred ? cred->uid() : static_cast<uid_t>(step._uid);
  gid_t gid = cred ? cred->gid() : static_cast<gid_t>(-1);
  // Reached without a credential, and also when the credential itself carries -1 as its group.
  if (gid == static_cast<gid_t>(-1)) gid = primary_group(uid);
  return StepCpuMapFiles(step.ckptCurrentDir(), uid, gid, std::move(instances));
}

}  // namespace

// An absolute directory stands alone, a relative one goes under the initial directory: "/ck" gives
// "/ck/ckpt_current", while "ck" with "/home/u" gives "/home/u/ck/ckpt_current".
string StartdStep::ckptCurrentDir() {
  StepVars& vars = getStepVars();
  const string& dir = vars.ckptDir();
  if (dir.c_str()[0] == '/') return string::format("%s/ckpt_current", dir.c_str());
  return string::format("%s/%s/ckpt_current", vars.initialDir().c_str(), dir.c_str());
}

// Instances, directory and owner are gathered anew on each call, so nothing carries over to
// createCpuTranslationFile.
void StartdStep::createCpuAssignmentFile() { cpu_map_files(*this).createAssignmentFile(__PRETTY_FUNCTION__); }

void StartdStep::createCpuTranslationFile() { cpu_map_files(*this).createTranslationFile(__PRETTY_FUNCTION__); }
