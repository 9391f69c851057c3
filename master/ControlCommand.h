// ControlCommand (ControlCmd 71, registered as "Control"): an administrator's
// control of this machine through its master. The request is one CtlParms
// (the control code and, for the class and accounting orders, the list of
// names) and the end of its record.
//
// Only an administrator may control the machine, and who that is comes from
// the connection's authenticated identity (PeerTrust's
// is_cluster_administrator): the name and uid the CtlParms carry are the
// sender's claim and are neither checked nor logged. The answer is one int:
// 0 accepted (also for a code this master does not act on, which is logged
// as unknown), -1 not an administrator. A request that cannot be decoded
// gets no answer; the transaction fails and the connection ends.
//
// The order is carried out after the answer: shutdown, recycle and
// reconfiguration by the master itself, the others as orders queued to the
// daemons of this machine (Master::send*). Runs on a transaction thread
// with the Configuration lock held shared (as reconfigCmd requires).
//
// In namespace master: the framework's client of this transaction, which
// the control command program links, is ControlCommand too.
#pragma once

#include "fwork/InboundTransAction.h"

class CtlParms;
class Master;

namespace master {

class ControlCommand : public InboundTransAction {
 public:
  void do_command() override;

 private:
  // The logged name of a code the master acts on, or null.
  static const char* loggedName(int code);
  static void carryOut(Master& m, int code, CtlParms* parms);
};

}  // namespace master
