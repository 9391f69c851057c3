// The road of a starter in recovery mode: the step's earlier starter died,
// so the step is not run again. Its final state is settled, the status
// file's flags and the job environment come back, the epilogs still due
// run and the step ends through the common end (cleanupJob).
#include "config/CvCluster.h"
#include "job/Credential.h"
#include "job/Job.h"
#include "job/Status.h"
#include "job/Step.h"
#include "GetCredentialsOutboundTransaction.h"
#include "JobMgr.h"
#include "Starter.h"
#include "StatusMgr.h"
#include "util/Debug.h"

namespace {
// The message ends with the credential error's text (and the security
// messages, when any); credential_error is set and the message kept on the
// step's status.
void credential_failure(JobMgr* m, string& message, int rc, const string& why = string()) {
  string detail;
  message += Credential::errorMsg(rc, m->comp_name, detail);
  if (!why.empty()) message += why;
  m->statusMgr()->credential_error = 1;
  if (Status* st = m->statusMgr()->statusRec()) st->setMessage(message, Status::MSG_ERROR);
}
}  // namespace

void JobMgr::startRecovery(bool caller_locked) {
  startRoad([this] { jobRecovery(); }, "recovered", caller_locked);
}

int JobMgr::jobRecovery() {
  dprintfx(D_ALWAYS, "%s Starter is running in recovery mode.\n", Starter::step_id);
  status_mgr->stepInitialization();
  env.initTaskEnv(the_step);

  Status* st = status_mgr->statusRec();
  if (st && !st->isTerminated()) {
    string message;
    if (st->state() == Status::STATE_PENDING) {
      message = dprintfToBuf(D_CATALOG, 20, 53,
                             "%s: The Corva_starter process terminated before the job step completed. The job "
                             "step is rejected.\n",
                             comp_name);
      status_mgr->stepTerminated(message, Status::STATE_REJECTED);
    } else {
      message = dprintfToBuf(D_CATALOG, 20, 34,
                             "%s: The Corva_starter process terminated before the job step completed. The job "
                             "step is vacated.\n",
                             comp_name);
      status_mgr->stepTerminated(message, Status::STATE_VACATED);
    }
  }

  // A record that cannot be read leaves the flags read so far; the
  // recovery goes on with them.
  status_mgr->restore();
  if (clusterSetting(CV_VarCvClusterJobEpilog).empty())
    status_mgr->epilogComplete(static_cast<StarterProcess*>(nullptr));
  if (clusterSetting(CV_VarCvClusterJobUserEpilog).empty())
    status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));

  if ((status_mgr->run_ue_epilog || status_mgr->run_epilog) && env.restore(status_file) != 0)
    dprintfx(D_ALWAYS, "Environement restore failed, attempting epilogs anyway\n.");

  if (status_mgr->run_ue_epilog) {
    Credential* cred = the_job->credential();
    Starter::theStarter->cmd_status = Starter::RC_OK;
    auto* t = new GetCredentialsOutboundTransaction(this, the_step);
    if (!Starter::theStarter->queueSchedd(the_job->scheddHost(), t)) Starter::theStarter->cmd_status = Starter::RC_FAIL;
    if (Starter::theStarter->cmd_status == Starter::RC_FAIL || !cred) {
      status_mgr->ueEpilogComplete(static_cast<StarterProcess*>(nullptr));
    } else {
      string why;
      if (int rc = cred->authorized(why)) {
        string m = dprintfToBuf(D_CATALOG, 20, 52, "%1$s: 2512-938 User credentials are not authorized.\n",
                                comp_name);
        credential_failure(this, m, rc, why);
      } else if (int rc = cred->setCredentials()) {
        string m = rc == Credential::SET_DCECREDS_FAILED
                       ? string::format("%s: DCE credentials were not set.\n", comp_name)
                       : dprintfToBuf(D_CATALOG, 20, 19, "%s: Cannot set user credentials.\n", comp_name);
        credential_failure(this, m, rc);
      }
    }
  }

  cleanupJob();
  return 0;
}
