// GetEnergyCoefficientsOutboundTransaction (GetEnergyCoEfficientsCmd 249)
// downloads the node energy coefficients from the resource manager for the
// region's execution daemons: an empty record, flushed; the answer is an
// XDR int (1: the routed CvCoEfficients follows; 0: the energy functions are
// disabled; anything else: neither), and the rest of the answer's record is
// skipped. A good set is the relay's from then on (hasData 1), 0 makes
// hasData 0; a set that cannot be read, an unreadable answer or another
// flag change neither and are logged. The status is the request's end of
// record; a failed try is retried by the queue (the default reInit), and
// the answer is read even then.
//
// The download counts as under way for the relay (prepareEnergyData) from
// construction to destruction, so whatever becomes of it (answered,
// unreadable, dropped by its queue) execution daemons are not told to try
// later once it is gone. Holds a reference on the relay. Reference counted;
// the resource manager's queue owns it once queued. Gives up the thread
// control.
#pragma once

#include "RegionEnergyRelay.h"
#include "net/OutboundTransAction.h"
#include "util/Ref.h"

class GetEnergyCoefficientsOutboundTransaction : public OutboundTransAction {
 public:
  explicit GetEnergyCoefficientsOutboundTransaction(const Ref<RegionEnergyRelay>& relay);
  ~GetEnergyCoefficientsOutboundTransaction() override;
  void set_thread_control() override;
  void do_command() override;

 private:
  Ref<RegionEnergyRelay> relay_;
};
