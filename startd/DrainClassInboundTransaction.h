// DrainClassInboundTransaction (DrainClassCmd 85): the administrator drains job classes of
// the node: a CtlParms whose command list names the classes ("allclasses"
// first: every class), handed to StartdMachine::drain_class of the
// local machine. An unreadable request or an empty list is logged and
// changes nothing; nothing is answered. Only the master of this machine
// may send it (InboundMasterCmd); refused while the daemon shuts down.
#pragma once

#include "InboundMasterCmd.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class DrainClassInboundTransaction : public InboundMasterCmd {
 public:
  void do_command() override;

  // The class names received, in order.
  Vector<string> class_list{0, 5};

 protected:
  const char* orderName() const override { return "DrainClass"; }
};
