// SwitchTableFailureInboundTransaction (SwitchTableFailureCmd 92,
// "SwitchTableFailureCmd"): a step's starter reports adapter windows that
// failed. Wire, on the daemon's unix socket: the adapter name (string),
// the failed window ids (a vector of int), end of record; the daemon
// answers int 0 and an end of record. A report that cannot be read, or
// that comes from anything but a starter or daemon of this cluster, is
// logged and not answered. The node keeps no switch adapters of its own
// (no adapter stanza names a switch adapter whose windows could be marked),
// so a report read is logged and answered and changes nothing else.
// Refused while the daemon shuts down; runs on the connection's thread.
#pragma once

#include "InboundStartd.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class SwitchTableFailureInboundTransaction : public InboundStartd {
 public:
  void do_command() override;

  string adapter_name;
  Vector<int> bad_wids;
};
