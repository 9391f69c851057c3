// ScheddHoldOutboundTransaction (HoldCmd 40) asks the central manager to put
// steps or jobs on hold: it sends the hold parameters and the end of record
// and reads one int, whose value is not judged. A failed try is retried
// retry_max (5) times; the sixth failed try gives the order up.
//
// Ownership: holds one reference on its CvHoldParms from construction to
// destruction. Reference counted; the central manager's queue owns the
// order once queued. Not thread-safe: one queue thread runs an order.
#pragma once

#include "net/OutboundTransAction.h"

class CvHoldParms;

class ScheddHoldOutboundTransaction : public OutboundTransAction {
 public:
  explicit ScheddHoldOutboundTransaction(CvHoldParms* parms);
  ~ScheddHoldOutboundTransaction() override;

  void do_command() override;
  int reInit(int tries) override;

  CvHoldParms* hldparms;
  int retry_count = 0;
  int retry_max = 5;

 private:
  // The step the messages name: the first of the step list (for a job hold,
  // which has none, the first job id), "" without either.
  const char* firstStepId() const;
};
