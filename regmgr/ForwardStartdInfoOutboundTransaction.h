// ForwardStartdInfoOutboundTransaction (ForwardStartdInfoTransaction 228)
// carries the changes of the region's execution daemons to the resource
// manager: the machine groups of this region in name order, each as its
// name and the group object whose member list holds the machines that
// reported and changed (their changed fields only), then the string "END",
// encoded once into a memory buffer (MachineGroupForward, route flag of a
// region manager's 228 to the resource manager) that goes out as one
// counted byte string and the end of the record. Nothing is answered.
//
// A failed try is made again twice (reInit), each time with every machine
// marked changed, since the failed try cleared the marks of what it wrote.
// The region is the one this machine was in when the forward was queued.
// It lives in the resource manager's queue, which owns it; it gives up the
// thread control while it runs.
#pragma once

#include <string>

#include "net/OutboundTransAction.h"

class ForwardStartdInfoOutboundTransaction : public OutboundTransAction {
 public:
  explicit ForwardStartdInfoOutboundTransaction(const string& region);

  void set_thread_control() override;
  void do_command() override;
  int reInit(int tries) override;

  // The body for the receiver's machine record rm (may be null) and region;
  // false (logged) when it could not be buffered.
  static bool bufferMachineGroups(std::string& bytes, Machine* rm, const string& region);
  int retriesLeft() const { return _retries; }

 private:
  string region_;
  std::string data;
  int _retries = 3;
};
