// RegMgrnotifyRESDOutboundTransaction (RegMgrNotifyCmd 189) tells the
// resource manager that this machine manages its region: the region's
// CvRegion routed, then the end of the record; no answer. A failed try is
// logged and retried by the queue (the default reInit). Once sent to a
// resource manager that serves it, an energy coefficients download follows
// (RegionEnergyRelay::regionNoticeSent).
//
// Ownership: holds one reference on the region from construction to
// destruction (the daemon looks the region up when it queues the notice,
// and queues none when this machine has no region). Reference counted; the
// resource manager's queue owns it once queued. Gives up the thread control.
#pragma once

#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class CvRegion;

class RegMgrnotifyRESDOutboundTransaction : public OutboundTransAction {
 public:
  // region: this machine's region (a reference is taken).
  explicit RegMgrnotifyRESDOutboundTransaction(CvRegion* region);
  ~RegMgrnotifyRESDOutboundTransaction() override;
  void set_thread_control() override;
  void do_command() override;

 private:
  Ref<CvRegion> region_;
};
