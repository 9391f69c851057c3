// StartdInfoInboundTransaction (StartdInfoTransaction 20): an execution
// daemon's report on its machine, sent as one opaque datum that holds the
// machine-group instance and then the encoded CvMachine (the full record
// first, later only the state and the changed fields). No answer.
//
// The datum is read whole. A report is applied only to the sender's own
// record: a record that names another machine than the host the sender's
// credential proved is refused and logged, and nothing changes. With this
// resource manager's machine in a region the report is dropped, since the
// region manager forwards such reports. Otherwise it is applied on this
// thread (ResMgrMachine::startdInfo); a datum or record that cannot be read
// changes no flag, time stamp or event. An applied report makes the
// forwarding to the central manager due (ResMgrDaemon::startdReported).
#pragma once

#include <string>

#include "InboundColTransAction.h"

class StartdInfoInboundTransaction : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;

  // With CV_SIMULATOR "1" one report stands for every machine of the
  // reporting machine's group: the datum is applied to each other member
  // the resource manager knows, which is marked contacted and as running no
  // scheduling daemon. Answers the number of machines it was applied to.
  static int propagateToGroup(ResMgrMachine* m, const std::string& bytes);
};
