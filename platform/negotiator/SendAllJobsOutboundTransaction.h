// SendAllJobsOutboundTransaction asks a scheduling daemon for every job it
// holds (SendAllJobsCmd 25): an empty record; the daemon answers with its
// jobs one after the other, then the number it sent and end of record.
// Each job's idle steps go to NegotiatorDaemon::jobArrived under the
// daemon's name, as a job notice's would.
//
// The central manager sends it when a scheduling daemon resets: the reset
// makes it forget that daemon's idle steps, and a job notice that overtook
// the reset on another connection would otherwise be forgotten with them.
//
// A try that fails is retried up to kMaxTries times; jobs read before the
// failure stay taken (taking a job twice changes nothing).
#pragma once

#include "net/OutboundTransAction.h"
#include "util/String.h"

class SendAllJobsOutboundTransaction : public OutboundTransAction {
 public:
  static constexpr int kMaxTries = 3;

  explicit SendAllJobsOutboundTransaction(const string& schedd);

  void do_command() override;
  int reInit(int tries) override;

 private:
  string schedd_;
  int tries_ = 0;
};
