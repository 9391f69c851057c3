/*
 * Moves a step to a new scheduling daemon and keeps the set of machines whose daemons may ask for
 * it. Each configuration reading replaces that set through noteScheddMachines, and the filter
 * looks the sender up in it. An admitted request is read whole before anything is changed. A step
 * in the starter table is then updated in memory and its starter is told, while a step known only
 * by its status file has that file rewritten and is rebuilt after the answer went out.
 */
#include "MoveSpoolJobsInboundTransaction.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "config/CvMachine.h"
#include "job/Job.h"
#include "net/Machine.h"
#include "net/PeerIdentity.h"
#include "sdo/CvStream.h"
#include "spool/StatusFile.h"
#include "MoveSpoolJobsOutboundTransaction.h"
#include "Startd.h"
#include "StartdStep.h"
#include "thread/SemaphoreGuard.h"
#include "util/Debug.h"
#include "util/Ref.h"
#include "util/TimeText.h"
#include "StartdLockGuards.h"

namespace {
constexpr int kMoved = 1;
constexpr int kNotHere = 2;
constexpr int kEnded = 3;
// The first protocol version whose senders add the dispatch time.
constexpr int kDispatchTimeVersion = 160;
}  // namespace

namespace {
// Guards g_schedd_machines, which the filter reads and a configuration reading replaces.
std::mutex g_schedd_machines_lock;
// Lower-case machine names, as the machine registry keeps them.
std::set<std::string> g_schedd_machines;

std::string lower(const char* s) {
  std::string out(s ? s : "");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

void MoveSpoolJobsInboundTransaction::noteScheddMachines() {
  const char* fn = __PRETTY_FUNCTION__;
  std::set<std::string> found;
  for (Machine* m : Machine::snapshot(fn)) {
    // Takes over the reference that came with the snapshot, so each way out of the loop body, the
    // continue included, gives it back.
    auto held = Ref<Machine>::adopt(m, fn);
    auto* cm = dynamic_cast<CvMachine*>(m);
    if (!cm || !cm->isCurrent()) continue;
    SemaphoreGuard hold(cm->recordLock(), SemaphoreGuard::READ);
    if (cm->get_schedd_runs_here() && strcmp(m->name(), "default") != 0) found.insert(lower(m->name()));
  }
  // The new set is built before this lock is taken, so filters wait only for the swap. They see
  // the old list or the new one, not a half-filled one; a machine dropped from the configuration
  // disappears with the old set.
  std::lock_guard<std::mutex> g(g_schedd_machines_lock);
  g_schedd_machines.swap(found);
}

bool MoveSpoolJobsInboundTransaction::fromScheddMachine(const PeerIdentity* peer) {
  // An empty host is refused before the lookup, so a peer is matched only by a name its connection
  // established. The lookup uses lower case on both sides: a peer "NodeA" matches the entry
  // "nodea".
  if (!peer || !peer->authenticated || !peer->cluster_daemon || peer->host.empty()) return false;
  std::lock_guard<std::mutex> g(g_schedd_machines_lock);
  return g_schedd_machines.count(lower(peer->host.c_str())) != 0;
}

int MoveSpoolJobsInboundTransaction::commandFilter() {
  if (int rc = InboundStartd::commandFilter()) return rc;
  const PeerIdentity* p = peerIdentity();
  if (fromScheddMachine(p)) return 0;
  dprintfx(D_ALWAYS, "MoveSpoolJobs refused from %s (%s): only a scheduling daemon may send it.\n",
           p && !p->address.empty() ? p->address.c_str() : "an unknown peer",
           !p || !p->authenticated ? "not authenticated"
           : !p->cluster_daemon    ? "not a daemon"
                                   : p->host.c_str());
  return 1;
}

void MoveSpoolJobsInboundTransaction::do_command() {
  const char* fn = __PRETTY_FUNCTION__;
  Startd* d = Startd::theStartd;
  dprintfx(D_FULLDEBUG, "(MOVE_SPOOL_JOBS) %s:  Processing command.\n", fn);
  stream->decode();
  string step_id, host;
  if (!stream->route(step_id)) {
    dprintfx(D_ALWAYS, "%s: Cannot receive step id from Schedd. errno = %d\n", fn, errno);
    status = 0;
    return;
  }
  dprintfx(D_COMMAND_TRACE, "@@@ MoveSpoolJobsCmd stepid %s\n", step_id.c_str());
  if (!stream->route(host)) {
    dprintfx(D_ALWAYS, "%s: Cannot receive schedd_host from Schedd. errno = %d\n", fn, errno);
    status = 0;
    return;
  }
  // The dispatch time may be read only when the sender puts it in the record: version 159 sends
  // two fields, version 160 three. Without a known machine the request is read as the two-field
  // form, and dispatch stays 0.
  const bool sends_dispatch = machine && machine->getLastKnownVersion() >= kDispatchTimeVersion;
  int dispatch = 0;
  if (sends_dispatch && !stream->route(dispatch)) {
    dprintfx(D_ALWAYS, "%s: Cannot receive dispatch time from Schedd. errno = %d\n", fn, errno);
    status = 0;
    return;
  }
  // The end of the record is checked before any change, so a truncated request leaves the step as
  // it was.
  if (!stream->skiprecord()) {
    dprintfx(D_ALWAYS, "%s: Cannot receive the end of the request from Schedd. errno = %d\n", fn, errno);
    status = 0;
    return;
  }
  // Starts as "not here", so the refusals and the dispatch mismatch below need not set it and are
  // still answered.
  int answer = kNotHere;
  string path;
  // The scheduling daemon that takes the spool over names itself.
  const PeerIdentity* sender = peerIdentity();
  const char* sender_host = sender ? sender->host.c_str() : "";
  // The id is checked before the table lookup and before terminatedStatusFile turns it into a
  // path.
  if (!startd_step_id_is_safe(step_id) || host.empty()) {
    dprintfx(D_ALWAYS, "%s: refused: the step id \"%s\" or the host \"%s\" may not be used.\n", fn,
             step_id.c_str(), host.c_str());
  } else if (Machine::nameCompare(host.c_str(), sender_host) != 0) {
    dprintfx(D_ALWAYS, "%s: refused: the new scheduling daemon %s is not the sender %s.\n", fn, host.c_str(),
             sender_host);
  } else if (StartdStep* step = d->Starters.getEntry(step_id)) {
    // A dispatch of 0 skips the comparison, as for senders that do not give the time. With 1000 in
    // the request and 2000 in the step, the step is ended here and the answer stays 2; with 0 the
    // same step is moved.
    if (dispatch != 0 && static_cast<time_t>(dispatch) != step->dispatchTime()) {
      dprintfx(D_ALWAYS, "%s: Step %s (dispatched at %s) not found.\n", fn, step_id.c_str(),
               time_text(static_cast<time_t>(dispatch)).c_str());
      // The reference from the lookup is given back here, so step must not be used after this
      // point.
      step->unref(fn);
      d->Starters.terminate_job(0, step_id, nullptr);
    } else {
      answer = kMoved;
      {
        // The status sends read the host and the parent node under the
        // status lock, the children-status lock or the step lock: the
        // rewrite holds all three, in their order.
        StatusLockGuard statusHold(*step, fn);
        ChildrenStatusGuard childrenHold(*step, fn);
        StepLockGuard stepHold(*step, fn);
        // An ended step still gets the new host and its starter the message; only the answer
        // changes, from 1 to 3.
        if (step->isTerminated()) {
          answer = kEnded;
          dprintfx(D_ALWAYS, "%s: step %s is in terminated state.\n", fn, step_id.c_str());
        }
        if (step->job()) step->job()->scheddHost(host);
        // Only at level 0 is the parent node the scheduling daemon's host; deeper in the tree it
        // is another node and must stay.
        if (step->_level == 0) step->_parent_node = host;
        step->enQueue(new MoveSpoolJobsOutboundTransaction(host));
      }
      step->unref(fn);
    }
  } else {
    path = d->terminatedStatusFile(step_id);
    answer = endedStepAnswer(step_id, host, dispatch, path, sends_dispatch);
  }
  if (!(status = send_ack(answer))) dprintfx(D_ALWAYS, "%s: Can't send ack.\n", fn);
  // Runs after the answer, even when sending it failed. The path is set only for steps absent from
  // the table, so a terminated step found there also answers 3 but is not rebuilt.
  if (answer == kEnded && !path.empty()) d->reconstruct_terminated_step(path.c_str(), 0, host.c_str());
}

int MoveSpoolJobsInboundTransaction::endedStepAnswer(const string& step_id, const string& host, int dispatch,
                                                     const string& path, bool sends_dispatch) {
  const char* fn = __PRETTY_FUNCTION__;
  // A sender that gives no dispatch time gets 2 here, since nothing would show that the file
  // belongs to the dispatch it means.
  if (!sends_dispatch || path.empty() || access(path.c_str(), F_OK) != 0) {
    dprintfx(D_ALWAYS, "%s: Unable to locate job data for step %s.\n", fn, step_id.c_str());
    return kNotHere;
  }
  StatusFile file(StatusFile::by_path, path);
  int64_t recorded = 0;
  // The recorded time must be readable and equal. Here 0 is compared like any other value, unlike
  // for a step in the table.
  if (file.restore(StatusFile::DISPATCH_TIME, recorded) != StatusFile::STATUS_FILE_OK ||
      recorded != static_cast<int64_t>(dispatch)) {
    dprintfx(D_ALWAYS, "%s: Unable to locate job data for step %s.\n", fn, step_id.c_str());
    return kNotHere;
  }
  dprintfx(D_TRANSACTION, "%s: step %s is in terminated state.\n", fn, step_id.c_str());
  // The host is saved before 3 is answered; when the save fails the answer is 2, so the sender is
  // not told of a move that was not recorded.
  if (file.save(StatusFile::SCHEDD_HOST, host) != StatusFile::STATUS_FILE_OK) {
    dprintfx(D_ALWAYS, "%s: Cannot record the scheduling daemon %s for step %s.\n", fn, host.c_str(),
             step_id.c_str());
    return kNotHere;
  }
  return kEnded;
}
