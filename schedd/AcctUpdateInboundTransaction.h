// AcctUpdateInboundTransaction (AcctUpdateCmd 60) takes one machine's usage
// of a running or ended step from that machine's execution daemon: the step
// id, then the machine's Status carrying its DispatchUsage (full form below
// CV_VERSION_STATUS_FAST_PATH, fast path from it on), end of record. The answer
// is one int: 1 when the step was found and the sender is one of its
// machines, -1 otherwise (nothing is stored then).
//
// The usage replaces what the sending machine's status in the step holds;
// each time as many updates have arrived as the step has machines, the
// step's usage totals are recomputed from its machines (acct_update_count).
//
// Senders: only an authenticated cluster daemon is heard (the filter of
// ScheddStatusInboundTransaction), and its usage is taken only when the
// machine it reports for is a machine of the step and that machine's name
// resolves to the address the connection came from (StepPeerCheck).
//
// Threads: runs on its own transaction thread without the process's thread
// control; holds one step reference from the lookup to its end and answers
// before it takes the step's lock.
#pragma once

#include "StatusUpdateInboundTransaction.h"

class DispatchUsage;
class PeerIdentity;

class AcctUpdateInboundTransaction : public ScheddStatusInboundTransaction {
 public:
  void do_command() override;

  // The checks and the bookkeeping both accounting updates share.
  // Whether peer is the daemon of the machine called name and that machine
  // is a machine of the step. Takes the step lock shared, then resolves the
  // name outside it, so the caller must not hold the step lock.
  static bool fromMachineOfStep(ScheddStep* ss, const PeerIdentity* peer, const char* name);
  // REQUIRES the step lock for write. usage becomes the usage of the named
  // machine, whose status in the step is stored; one more update is counted
  // and, when the count reaches the step's machine count, the step's usage
  // totals are recomputed and the count starts again.
  static void takeUsage(ScheddStep* ss, Status& stored, const char* name, const DispatchUsage& usage,
                        const char* prefix) REQUIRES(ss);
};
