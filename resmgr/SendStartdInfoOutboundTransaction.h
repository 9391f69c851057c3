// SendStartdInfoOutboundTransaction (ForwardStartdInfoTransaction 228)
// carries the machine data to the central manager: every machine group in
// name order as a pair of its name (string) and the group object, whose
// member list holds the machines with changed data (only their changed
// fields; ResMgrMachine::CentralManagerEncoding), then the string "END",
// all encoded once into a memory buffer (route flag 0xC30000E4) that goes
// out as one counted byte string followed by the end of the record. Nothing
// is answered. With no central manager named, or one known to speak below
// 220, nothing is sent.
//
// A failed attempt is tried again twice (reInit), each time encoding afresh
// with every machine marked changed (the failed attempt cleared the marks).
// It lives in the central manager's queue (queueCollector), which owns it;
// it gives up the thread control while it runs. Locks: CvMachineGroupSync
// shared, then one group's lock shared, then each member's machine lock
// shared while its fields are written.
#pragma once

#include <string>

#include "net/OutboundTransAction.h"

class SendStartdInfoOutboundTransaction : public OutboundTransAction {
 public:
  SendStartdInfoOutboundTransaction();

  void set_thread_control() override;
  void do_command() override;
  int reInit(int tries) override;

  // Encodes the machine groups into bytes; false (with the reason logged)
  // when the buffer could not be written. cm is the central manager's
  // machine record, or null.
  static bool bufferMachineGroups(std::string& bytes, Machine* cm);
  int retriesLeft() const { return _retries; }

 private:
  std::string data;
  int _retries = 3;
};
