// ForwardStartdInfoOutboundTransaction (ForwardStartdInfoTransaction 228)
// carries execution-daemon protocol versions to one scheduling daemon: in
// one record a framework vector of machine names (count, growth increment,
// each string) and a parallel vector of ints (count, increment, each int),
// then the end of the record; nothing is answered. A scheduling daemon
// known to speak below CV_VERSION_STARTD_FORWARDING is sent nothing and the
// transaction ends with its result unchanged. It lives in that daemon's queue
// (ResMgrMachine::queueSchedd), which owns it; it gives up the thread
// control while it runs. A failed write answers 0 and the queue asks
// reInit (the framework's default: try again).
#pragma once

#include <string>
#include <vector>

#include "net/OutboundTransAction.h"
#include "util/String.h"

class ForwardStartdInfoOutboundTransaction : public OutboundTransAction {
 public:
  ForwardStartdInfoOutboundTransaction(const std::vector<string>& machines, const std::vector<int>& versions);

  void set_thread_control() override;
  void do_command() override;

  // The record's body, as do_command writes it (tests).
  static int writeLists(CvStream& s, const std::vector<string>& machines, const std::vector<int>& versions);

  const std::vector<string>& machines() const { return _mach_list; }
  const std::vector<int>& versions() const { return _protocol_list; }

 private:
  std::vector<string> _mach_list;
  std::vector<int> _protocol_list;
};
