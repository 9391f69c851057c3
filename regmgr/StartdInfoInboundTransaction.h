// StartdInfoInboundTransaction (StartdInfoTransaction 20): an execution
// daemon of the region sends its update as one counted byte string holding
// its machine-group instance and then its machine record (changed fields).
// No answer. A datum that cannot be read is logged ("Cannot receive context
// buffer from startd at ...") and changes nothing. An update is applied only
// to the sender's own record: one whose record names another machine than
// the host the sender's credential proved is refused and logged, and
// nothing changes. Otherwise it is applied (RegMgrMachine::startdInfo) on
// this thread, and a machine reporting from another region is filed under
// this region.
// Gives up the thread control.
#pragma once

#include "InboundColTransAction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
};
