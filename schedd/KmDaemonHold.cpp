// Hold orders: the daemon asks the central manager to put a step or a job
// on hold (a step rejected too often, a job that moved between clusters);
// and the spool write of a step as if it were in another state.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "api/common/CvHoldParms.h"
#include "net/PeerIdentity.h"
#include "job/Job.h"
#include "KmDaemon.h"
#include "KmJob.h"
#include "KmStep.h"
#include "ScheddHoldOutboundTransaction.h"
#include "ScheddJob.h"
#include "ScheddStep.h"
#include "spool/JobQueue.h"
#include "util/Debug.h"

namespace {
// The uid of the product's own account; the daemon's own uid when the
// account is not known on this machine.
int product_uid(const string& name) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return static_cast<int>(found->pw_uid);
  return static_cast<int>(geteuid());
}
}  // namespace

int KmDaemon::maxRejectHoldType() const {
  return CV_HOLD_SYSTEM;
}

void KmDaemon::sendHoldCmd(CvHoldParms* parms, int type) {
  const char* fn = "void KmDaemon::sendHoldCmd(CvHoldParms*, CvHoldType)";
  if (!parms) return;
  if (type < CV_HOLD_USER || type > CV_HOLD_REL_MOVE_JOB) {
    dprintfx(D_ALWAYS, "%s: unknown hold type %d, no hold order sent.\n", fn, type);
    return;
  }
  string account = PeerIdentity::productAccount();
  parms->Cmd = 58;
  parms->Type = static_cast<CvHoldType>(type);
  parms->Uid = product_uid(account);
  parms->Name = account;
  parms->Timestamp = time(nullptr);
  enCryptData(parms, parms->EncryptionData);
  auto* t = new ScheddHoldOutboundTransaction(parms);
  t->get_ref(fn);
  queueNegotiator(t);
  t->rel_ref(fn);
}

void KmDaemon::holdStep(ScheddStep* ss, int type) {
  const char* fn = "void KmDaemon::holdStep(ScheddStep*, CvHoldType)";
  if (!ss || !ss->step) return;
  KmStep* step = ss->step;
  if (!isCorvaScheduled(step->job())) return;
  auto* parms = new CvHoldParms(CMD_FROM_SCHEDD);
  parms->get_ref(fn);
  parms->Steplist.insert(step->id());
  step->getMessages(parms->Messages);
  sendHoldCmd(parms, type);
  parms->rel_ref(fn);
}

void KmDaemon::holdJob(const string& id, int type) {
  const char* fn = "void KmDaemon::holdJob(const string&, CvHoldType)";
  string key(id);
  ScheddJob* sj = findJob(key);
  // Only whether the job is here and whose it is matters below.
  bool known = sj && sj->_job;
  bool ours = known && isCorvaScheduled(sj->_job);
  if (sj) sj->rel_jobRef("KmDaemon::findJob");
  bool send = known ? ours : !managerQueues().centralManager().empty();
  if (!send) return;
  auto* parms = new CvHoldParms(CMD_FROM_SCHEDD);
  parms->get_ref(fn);
  parms->Joblist.insert(id);
  sendHoldCmd(parms, type);
  parms->rel_ref(fn);
}

void KmDaemon::storeCompleteStepStatus(Step* step, int state) {
  if (!step) return;
  auto wanted = static_cast<Step::state_code>(state);
  Step::state_code own = step->state();
  int own_previous = step->_previous_state;
  time_t own_time = step->_state_time;
  bool switched = wanted != own;
  if (switched) step->state(wanted);
  if (!jobQueue || jobQueue->update(*step) < 0) {
    int err = errno;
    char text[128];
    dprintfx(D_ALWAYS, "storeCompleteStepStatus: Cannot store updated step %s, errno = %d (%s)\n",
             step->id().c_str(), err, strerror_r(err, text, sizeof text));
  }
  if (switched) {
    step->state(own);
    step->_previous_state = own_previous;
    step->_state_time = own_time;
  }
}
