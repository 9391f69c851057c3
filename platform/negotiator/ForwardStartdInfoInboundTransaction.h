// ForwardStartdInfoInboundTransaction takes the resource manager's machine
// data (ForwardStartdInfoTransaction 228): one counted byte string holding
// (machine group name, machine group) pairs closed by the string "END", end
// of record. Every member machine becomes a place for steps, down while its
// execution daemon state reads "Down" (NegotiatorDaemon::startdMachine);
// the list is merged with the configured machines. Nothing is answered. A
// buffer that cannot be decoded is dropped after what was read of it.
// Only an authenticated cluster daemon may feed the machine list.
#pragma once

#include "fwork/InboundTransAction.h"

class ForwardStartdInfoInboundTransaction : public InboundTransAction {
 public:
  // At most this many groups are read from one buffer.
  static constexpr int kMaxGroups = 100000;

  int commandFilter() override;
  void do_command() override;
  // Applies one buffer; answers the number of groups read, -1 when it
  // could not be decoded to its end.
  static int applyBuffer(const std::string& bytes);
};
