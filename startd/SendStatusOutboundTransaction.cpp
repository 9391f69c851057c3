#include "SendStatusOutboundTransaction.h"

#include <sys/stat.h>

#include <algorithm>

#include "fwork/AllCommands.h"
#include "net/LocalHost.h"
#include "job/DispatchUsage.h"
#include "job/Job.h"
#include "job/Status.h"
#include "sdo/CvStream.h"
#include "Startd.h"
#include "StartdStep.h"
#include "sdo/ProtocolVersion.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/TimeText.h"

SendStatusOutboundTransaction::SendStatusOutboundTransaction(StartdStep* step)
    : HierarchicalOutboundTransaction(JobStatusCmd, step, 0, 0),
      purge_command_port(step->purge_command_port) {
  msg_prefix = "STATUS_SEND";
  if (step->_status) {
    status_copy = Ref<Status>(new Status, "HierarchicalOutboundTransaction");
    *status_copy = *step->_status;
    // The step's dispatch usage goes on changing under the step lock while
    // the copy waits in its queue: the copy gets one of its own.
    if (DispatchUsage* shared = status_copy->dispatchUsage()) {
      Ref<DispatchUsage> own(new DispatchUsage, __PRETTY_FUNCTION__);
      own->dup(*shared);
      status_copy->dispatchUsage(own.get());
    }
  } else {
    dprintfx(D_ALWAYS, "%s: Step %s cannot find status object for %s.\n", __PRETTY_FUNCTION__,
             step_id.c_str(), local_host_name().c_str());
  }
}

SendStatusOutboundTransaction::~SendStatusOutboundTransaction() {
  // The step's connections to its starter are not kept for reuse, so a
  // READY has none to stop reusing.
  cleanupTerminatedStep();
}

void SendStatusOutboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  dprintfx(D_TRANSACTION, "%s: Entered\n", fn);
  if (!status_copy) return;
  stream->encode();
  stream->routeFlag(routeFlag());
  string target = destination() ? string(destination()->name()) : schedd_node;
  string when = dispatch_time ? time_text(dispatch_time) : string("UNKNOWN");
  dprintfx(D_TRANSACTION, "%s: Routing status %s, to schedd at %s for job step %s, dispatched at (%s).\n",
           msg_prefix, status_copy->stateName(), target.c_str(), step_id.c_str(), when.c_str());
  // A step rebuilt from a status file that lost its oldest version (-1)
  // has no version to choose the form by: the newest form both ends speak
  // is sent, and a terminated status carries the usages whatever the
  // (equally lost) accounting bits say. The scheduling daemon reads by its
  // own record of the step and skips to the end of the record after what it
  // reads, so usages it does not want do no harm.
  int oldest = ss->getOldestCVVersion();
  bool version_lost = oldest < 0;
  if (version_lost) oldest = std::min(CV_PROTOCOL_VERSION, remoteVersion());
  bool fields = txStepId() && txDispatchTime() && txStatus();
  if (fields && oldest >= CV_VERSION_ROLLUP_USAGES) {
    bool usages = status_copy->isTerminated() && (ss->accountingOn() || version_lost);
    if (usages && !txCumulativeUsages()) return;
    if (!txEndOfRecord()) return;
  } else {
    if (!txEndOfRecord()) return;
    if (!stream->endofrecord(1)) {
      dprintfx(D_ALWAYS, "%s: Could not send second end-of-record for step(%s)\n", msg_prefix,
               step_id.c_str());
      status = 0;
      return;
    }
  }
  if (!rxAck()) return;
  dprintfx(D_ALWAYS, "%s: Status %s routed successfully to schedd at %s for step %s, dispatched at (%s).\n",
           msg_prefix, status_copy->stateName(), target.c_str(), step_id.c_str(), when.c_str());
  dprintfx(D_ALWAYS, "%s: Acknowledgement, %d, received from Schedd on %s for job step %s.\n", msg_prefix,
           ack, target.c_str(), step_id.c_str());
  if (ack == 99) {
    int networks = Startd::theStartd ? Startd::theStartd->getNumberOfNetworks() : 0;
    dprintfx(D_PARALLEL, "PXR: %s: Send number_of_network=%d to Schedd on %s\n", msg_prefix, networks,
             target.c_str());
    stream->encode();
    if (!stream->route(networks) || !stream->endofrecord(1)) {
      dprintfx(D_ALWAYS, "PXR: %s: Failed to send number_of_network=%d to Schedd on %s, errorCode=%d\n", fn,
               networks, target.c_str(), 0);
      status = 0;
    }
  } else if (ack < 0 && status_copy->isTerminated()) {
    dprintfx(
        D_ALWAYS,
        "%s: The Schedd on %s, does not recognize terminated job step %s.  Files for this job step will be "
        "removed from the Corvane execute directory.\n",
        msg_prefix, target.c_str(), step_id.c_str());
    if (Startd::theStartd) Startd::theStartd->delete_status_files(step_id);
  } else if (ack < 0) {
    dprintfx(D_ALWAYS,
             "%s: The Schedd on %s, does not recognize job step %s. The job step will be removed from this "
             "node.\n",
             msg_prefix, target.c_str(), step_id.c_str());
    Startd::startRemoveJob(step_id);
  }
  dprintfx(D_TRANSACTION, "%s: Exiting at line %d\n", fn, __LINE__);
}

int SendStatusOutboundTransaction::reInit(int) {
  Startd* d = Startd::theStartd;
  dprintfx(D_ALWAYS, "%s: SendStatusOutboundTransaction failed.\n", msg_prefix);
  if (!d || d->shutting_down) return DEQUEUE;
  if (StartdStep* in_table = d->Starters.getEntry(step_id)) {
    in_table->unref(__PRETTY_FUNCTION__);
  } else {
    struct stat st;
    string file = d->terminated_dir + "/job_status." + step_id;
    if (!startd_step_id_is_safe(step_id) || stat(file.c_str(), &st) != 0) {
      dprintfx(D_ALWAYS, "%s: Unable to locate job data for step %s. Will not retry.\n", msg_prefix,
               step_id.c_str());
      return DEQUEUE;
    }
    if (!status_copy || !status_copy->isTerminated()) {
      dprintfx(D_ALWAYS,
               "%s: Step %s has already terminated. Will not retry sending of non-terminating status %s.\n",
               msg_prefix, step_id.c_str(), status_copy ? status_copy->stateName() : "UNKNOWN");
      return DEQUEUE;
    }
  }
  if (purge_command_port < 0) return RETRY;
  if (++retry_count <= retry_max) return RETRY;
  string target = destination() ? string(destination()->name()) : string(ss->purge_command_host);
  dprintfx(D_ALWAYS, "%s: Step %s tried to send to purge command on %s %d times. Giving up.\n", msg_prefix,
           step_id.c_str(), target.c_str(), retry_max);
  return DEQUEUE;
}
