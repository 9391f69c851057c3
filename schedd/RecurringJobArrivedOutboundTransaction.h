// RecurringJobArrivedOutboundTransaction hands a recurring job back to the
// central manager after a run ended (RecurringJobArrivedCmd 171): the job
// routed and the ending integer, then the central manager answers with the
// binding number of the reservation it made for the next run and an int
// acknowledgement. Every step of the job then gets the reservation id made
// by newReservationId and is stored again in the job queue. Retries and
// the give-up are JobArrivalNoticeOutboundTransaction's. An answer that
// cannot be read leaves every reservation id as it was.
//
// Ownership: holds one job reference on its ScheddJob from construction to
// destruction. Reference counted; the queue owns it once queued.
// Locks: the job lock (shared) for the walk over the steps, each step's
// lock (write) while its id changes, never both steps' at once.
#pragma once

#include "JobArrivalNoticeOutboundTransaction.h"
#include "util/String.h"

class RecurringJobArrivedOutboundTransaction : public JobArrivalNoticeOutboundTransaction {
 public:
  RecurringJobArrivedOutboundTransaction(int command, ScheddJob* job);

  void do_command() override;

  // The reservation id of the next run: old_id up to (not including) its
  // last 'r', then "r." and binding in decimal; an old id without 'r' gives
  // "r." and the number. loc gets the position of that 'r' (-1: none).
  static string newReservationId(const string& old_id, int binding, int* loc = nullptr);

 private:
  // Gives every step of the job id and stores each again.
  void rebindSteps(const string& id);
};
