// SendAllAdaptersInboundTransaction (SendAllAdapters 120): an execution
// daemon sends its machine record with the full adapter list, as one opaque
// datum holding the encoded CvMachine; nothing is answered. The record is
// merged into the sender's own record under its machine lock and
// CVR_MACHINE_UPDATE_ADAPTER_EVENT goes to the registered schedulers, also
// when the record could not be decoded (the status then says so). Regions
// do not matter here. A record that names another machine than the sender's
// is refused and logged, and nothing changes. The sender must be a daemon
// of a machine of the cluster (InboundColTransAction). Gives up the thread
// control.
#pragma once

#include <string>

#include "InboundColTransAction.h"

class SendAllAdaptersInboundTransaction : public InboundColTransAction {
 public:
  void set_thread_control() override;
  void do_command() override;
  // Applies a datum to m; the decoding result, or 0 for a refused record.
  static int apply(ResMgrMachine* m, const std::string& bytes);
  // The machine name a datum's record carries (empty when none); false when
  // the datum cannot be decoded.
  static bool recordName(const std::string& bytes, string& name);
};
