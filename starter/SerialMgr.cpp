/*
 * Specializes the job manager for a step with a single master task. The pid stored in the task's
 * first instance comes from the started process itself, while termination looks the same task up
 * in the process list.
 */
#include "SerialMgr.h"

#include <unistd.h>

#include "config/CvMachine.h"
#include "net/LocalHost.h"
#include "net/Machine.h"
#include "fwork/Mailer.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "Starter.h"
#include "util/Debug.h"

void SerialMgr::sendStartupMail() {
  Mailer* mail = startupMailHeader();
  if (!mail) return;
  string exe = master_task ? master_task->taskVars().executable() : string();
  mail->append_line("%18s %s\n", "Executable:", exe.c_str());
  mail->append_line("%18s %s\n", "Job Step Type:", "NonParallel");
  string host = local_host_name();
  mail->append_line("%18s %s\n", "Machine Name:", host.c_str());
  string arch, opsys;
  // The machine lookup yields a reference that must be released, even when the cast fails. The
  // architecture and system lines are then mailed blank.
  if (Machine* m = Machine::get_machine(host.c_str())) {
    if (auto* cm = dynamic_cast<CvMachine*>(m)) {
      arch = cm->get_architecture();
      opsys = cm->get_opsys();
    }
    m->rel_ref(__PRETTY_FUNCTION__);
  }
  mail->append_line("%18s %s\n", "Architecture:", arch.c_str());
  mail->append_line("%18s %s\n", "Operating System:", opsys.c_str());
  mail->send();
  delete mail;
}

// getpid gives the master task's pid only because this runs in its process; it is stored before
// the base class goes on.
void SerialMgr::initMasterTask() {
  int pid = static_cast<int>(getpid());
  updateTaskPids(&pid, 1);
  JobMgr::initMasterTask();
}

// Only pids[0] is used, as there is one task. An empty list, or a task without an instance,
// changes nothing.
void SerialMgr::updateTaskPids(int* pids, int count) {
  if (!master_task || count < 1 || master_task->taskInstanceCount() < 1) return;
  // Resource sets are not made on this platform: nothing to attach.
  master_task->taskInstance(0)->setPid(pids[0]);
}

int SerialMgr::taskCompletes() {
  cleanupJob();
  return RC_OK;
}

void SerialMgr::terminateTasks(int signal) {
  if (the_job->stepType() == Job::INTERACTIVE) {
    JobMgr::terminateTasks(signal);
    return;
  }
  // The search stops at the first master task; other processes in the list get no signal here.
  UiList<StarterProcess>::cursor_t c = nullptr;
  for (StarterProcess* p = process_list.next(c); p; p = process_list.next(c)) {
    if (p->type() != StarterProcess::MASTER_TASK) continue;
    dprintfx(D_ALWAYS, "%s Sending signal %d to the serial process (%d).\n", Starter::step_id, signal, p->getPid());
    p->signalProcessGroup(18);
    p->signalProcessGroup(signal);
    break;
  }
}

void SerialMgr::setCkptVars() {
  // The checkpoint records of the job environment.
  bool no = the_step->getStepVars().checkpoint() == StepVars::CHECKPOINT_NO;
  // The state record is set in both cases, the file record only when checkpointing is on.
  if (!no) env.setCkptFile(the_step);
  env.setCkptState(string(no ? "no" : "yes"));
}
