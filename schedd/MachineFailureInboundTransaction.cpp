/*
 * Handles a notice that machines of a step have failed. do_command reads the step id, then the
 * array of machine names, has JobControl apply the failure and acknowledges with the result.
 * Whether the sender got the acknowledgement decides if the change is announced or undone. A
 * notice that cannot be read ends with status 0 and no acknowledgement.
 */
#include "MachineFailureInboundTransaction.h"

#include "AdminCommandFilter.h"
#include "JobControl.h"
#include "KmDaemon.h"
#include "RecordLockGuards.h"
#include "ScheddStep.h"
#include "config/CvCluster.h"
#include "net/Machine.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "util/Debug.h"

namespace {
constexpr char kLabel[] = "MachineFailureInboundTx";

// Reads one element; null when none could be read. The caller deallocates.
Element* read_element(CvStream& s) {
  Element* e = nullptr;
  if (!Element::route_decode(s, e)) return nullptr;
  return e;
}
}  // namespace

// The text is copied into sid before the element is deallocated; sid is left as it was when the
// element is missing or of another type.
bool MachineFailureInboundTransaction::readStepId(CvStream& s, string& sid) {
  Element* e = read_element(s);
  bool ok = e && e->type() == CV_StringType;
  if (ok) e->to_string(sid);
  if (e) e->deallocate();
  return ok;
}

bool MachineFailureInboundTransaction::readMachines(CvStream& s, std::vector<string>& names) {
  Element* e = read_element(s);
  bool ok = e && e->type() == CV_ArrayType;
  if (ok) {
    auto* a = static_cast<ArrayElement*>(e);
    for (int i = 0; ok && i < a->count(); ++i) {
      Element* item = a->at(i);
      // One item of another type fails the whole list. For a string, an integer and a string, the
      // first name is stored, the loop ends at the second item and the names are cleared below. An
      // empty array is valid and gives no names.
      ok = item && item->type() == CV_StringType;
      string name;
      if (ok) names.push_back(item->to_string(name));
    }
  }
  if (e) e->deallocate();
  if (!ok) names.clear();
  return ok;
}

int MachineFailureInboundTransaction::commandFilter() {
  // On the scale-across main cluster the notices come from the central
  // managers of the other clusters; they are still daemons that proved
  // who they are.
  CvCluster* c = CvConfig::this_cluster;
  // 0 lets the command through and 1 refuses it.
  if (c && c->isScaleAcrossMain()) return is_cluster_daemon(peerIdentity()) ? 0 : 1;
  return InboundCmTransAction::commandFilter();
}

void MachineFailureInboundTransaction::do_command() {
  KmDaemon* d = KmDaemon::theKmDaemon;
  const char* peer = machine ? machine->name() : "unknown";
  string sid;
  std::vector<string> failed;
  stream->decode();
  if (!readStepId(*stream, sid)) {
    dprintfx(D_ALWAYS, "MACH_FAILURE: Error receiving step id from Central Manager on %s.\n", peer);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ MACHINE_FAILURE received from CM stepid %s\n", sid.c_str());
  dprintfx(D_TRANSACTION, "MACH_FAILURE: Received step id %s from Central Manager on %s.\n", sid.c_str(),
           peer);
  if (!readMachines(*stream, failed)) {
    dprintfx(D_ALWAYS, "MACH_FAILURE: Error receiving machine list from Central Manager on %s.\n", peer);
    status = 0;
    return;
  }
  stream->skiprecord();
  if (dprintf_flag_is_set(D_TRANSACTION)) {
    string names;
    for (const string& n : failed) names += string::format(" %s", n.c_str());
    dprintfx(D_TRANSACTION, "MACH_FAILURE: Received %d failed machines:%s\n", static_cast<int>(failed.size()),
             names.c_str());
  }
  ScheddStep* ss = d ? d->findStep(sid, kLabel) : nullptr;
  if (!ss)
    dprintfx(D_ALWAYS, "MACH_FAILURE: Could not find corresponding ScheddStep for %s.\n", sid.c_str());
  else
    dprintfx(D_FULLDEBUG, "MACH_FAILURE: Found corresponding ScheddStep for %s.\n", sid.c_str());
  // Stays -1 when the step is unknown, and the sender is told so. Only an answer above 0 leads to
  // a status command or an undo below.
  int answer = -1;
  JobControl::MachineFailure changes;
  {
    // The write lock spans the change, the acknowledgement and its follow-up, so no other holder
    // of the lock sees a change that may still be undone.
    StepLockGuard hold(ss, TracedLock::WRITE, kLabel);
    if (ss && !ss->step) {
      dprintfx(D_FULLDEBUG, "MACH_FAILURE: Could not find corresponding step for %s.\n", sid.c_str());
    } else if (ss) {
      dprintfx(D_FULLDEBUG, "MACH_FAILURE: Found corresponding step for %s.\n", sid.c_str());
      answer = d->jobControl().machinesFailed(ss, failed, changes);
    }
    status = KmDaemon::send_ack(*stream, answer) > 0 ? 1 : 0;
    if (!status)
      dprintfx(D_ALWAYS, "MACH_FAILURE: Error sending acknowledgement for step %s.\n", sid.c_str());
    if (ss && answer > 0) {
      if (status)
        d->jobStatusCommand(changes.dispatch_machine, ss);
      else
        d->jobControl().undoMachineFailure(ss, changes);
    }
  }
  // Released after the guard's scope has ended, so the lock is let go while this reference still
  // holds the ScheddStep.
  if (ss) ss->rel_stepRef(kLabel);
}
