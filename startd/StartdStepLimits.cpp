// The step's limits on this node: the action on an exceeded CPU, wall-clock
// or checkpoint-time limit.
#include "api/common/CkptOrderOutboundTransaction.h"
#include "api/common/CkptParms.h"
#include "config/CvConfig.h"
#include "config/CvCluster.h"
#include "job/Status.h"
#include "net/CvRouteDaemon.h"
#include "net/LocalHost.h"
#include "spool/StatusFile.h"
#include "JobLimitOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kSoftCheckpointTime = 5;
// The master's stream port when no cluster configuration names one.
constexpr int kDefaultMasterStreamPort = 9616;

// Queues the abort of the step's checkpoint to the master of host (this
// machine's own master when host is empty or this machine). 1 when queued.
int queue_checkpoint_abort(StartdStep& s, const string& host) {
  const char* label = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  if (!d) return 0;
  Ref<CkptParms> parms(new CkptParms(CMD_FROM_STARTD), label);
  parms->CkptType = CkptParms::CKPT_ABORT;
  parms->StepId = s.id();
  parms->Uid = static_cast<int>(s._uid);
  parms->Name = s._uname;
  Ref<CkptOrderOutboundTransaction> t(new CkptOrderOutboundTransaction(parms.get()), label);
  t->origin(CV_XactStartd);
  t->destination(CV_XactMaster);
  int queued;
  if (host.empty() || host == local_host_name()) {
    queued = d->queueStreamMaster(t.get());
  } else {
    int port = CvConfig::this_cluster ? CvConfig::this_cluster->get_master_stream_port() : 0;
    if (port <= 0) port = kDefaultMasterStreamPort;
    // The daemon's host:port queues carry orders to any daemon's port.
    queued = d->queueSchedd(host, t.get(), port);
  }
  return queued;
}
}  // namespace

void StartdStep::redline_cpu(int limit_type, const char* limit_name, int64_t limit_value, const CvLimit& limit) {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_ALWAYS, "startd: Children of starter %d exceeded the %s limit of %lld\n", StarterPid, limit_name,
           static_cast<long long>(limit_value));
  if (StarterPid <= 0) {
    dprintfx(D_ALWAYS, "redline_cpu: no starter process active for step %s.\n", id().c_str());
    if (!isTerminated()) {
      _status->state(Status::STATE_REMOVED);
      if (status_file) status_file->save(StatusFile::STATE, static_cast<int>(Status::STATE_REMOVED));
    }
    // The caller's step lock is given up for the report, which takes the
    // status lock first (the lock order) and the step lock inside it.
    stepUnLock(fn);
    {
      StatusLockGuard statusHold(*this, fn);
      if (_status) processStatus();
    }
    Startd::updatecontext();
    stepLock(fn);
    return;
  }
  save_usage();
  if (limit_type == 0 || limit_type == 2) Flags |= 0x100;
  if (limit_type == kSoftCheckpointTime) {
    string host = ckptCmdMachine();
    if (queue_checkpoint_abort(*this, host))
      dprintfx(D_ALWAYS, "Sending CKPT_ABORT order for step %s to master on %s.\n", id().c_str(),
               host.empty() ? local_host_name().c_str() : host.c_str());
    else
      dprintfx(D_ALWAYS, "Cannot queue the CKPT_ABORT order for step %s to the master on %s.\n", id().c_str(),
               host.empty() ? local_host_name().c_str() : host.c_str());
    return;
  }
  // The order to the starter, retried three times and dropped after (at
  // once during shutdown). The hold below disposes of an order that no
  // queue took.
  auto* t = new JobLimitOutboundTransaction(this, limit_type, limit);
  Ref<OutboundTransAction> hold(t, fn);
  if (!enQueue(t))
    dprintfx(D_ALWAYS, "redline_cpu: the limit order for step %s could not be queued to its starter.\n",
             id().c_str());
}
