// AvailableStarterInboundTransaction (AvailableStarterCmd 129): a
// pre-started starter is ready. Read: its pid; no answer. The starter moves
// from the spawned to the available pre-started starters. Only a starter or
// daemon of this cluster may send it.
#pragma once

#include "InboundStartd.h"

class AvailableStarterInboundTransaction : public InboundStartd {
 public:
  void do_command() override;
};
