// MoveSpoolJobsInboundTransaction (MoveSpoolJobsCmd 156): a scheduling
// daemon that took over another one's spool names itself the new host of a
// step: the step id (string), the new host (string) and, from a sender of
// protocol version 160 or later, the step's dispatch time (int), end of
// record. Answers one int:
//   1  the step is in the starter table: its job's scheduling daemon (and,
//      at the top of its node tree, its parent node) is the new host, and
//      its starter is told (MoveSpoolJobsOutboundTransaction);
//   3  the step has ended: in the starter table as above, or only its
//      status file is left among the ended steps with the same dispatch
//      time: the file's scheduling-daemon record is rewritten and the step
//      rebuilt from it, so that its final status reaches the new host;
//   2  anything else: not here, another dispatch (a step of the table with
//      another dispatch time is ended on this node), a step id that may
//      not name a file ("/" or "..") or a new host that is not the
//      sender's machine, which are refused with 2 and nothing else done.
// A request cut short is not answered and changes nothing.
//
// Trust: only a scheduling daemon may send it: an authenticated cluster
// daemon on a machine that the configuration says runs one
// (schedd_runs_here, as last read: noteScheddMachines). Anything else is refused by the filter (logged,
// nothing read or answered), and every request while the daemon shuts
// down. The daemon that takes the spool over names itself: the new host
// must be the machine the sender is authenticated on.
#pragma once

#include "InboundStartd.h"

class PeerIdentity;

class MoveSpoolJobsInboundTransaction : public InboundStartd {
 public:
  int commandFilter() override;
  void do_command() override;

  // Whether peer is a cluster daemon on a machine configured to run a
  // scheduling daemon.
  static bool fromScheddMachine(const PeerIdentity* peer);
  // Takes note of the machines that the configuration just read says run a
  // scheduling daemon (the stanzas of this reading with schedd_runs_here);
  // called after every reading. A machine's record merges what peers send
  // about it later, so the list is taken from the reading alone.
  // Thread-safe.
  static void noteScheddMachines();

 private:
  // The answer for a step that the starter table does not hold (2 or 3);
  // 3 rewrites the status file at path for host.
  int endedStepAnswer(const string& step_id, const string& host, int dispatch, const string& path,
                      bool sender_sends_dispatch);
};
