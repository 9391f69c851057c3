// SendFairShareDataOutboundTransaction (SendFairShareDataCmd 153) carries a
// fair-share table to the central manager: the table's name field, its
// records, end of record; the central manager answers with one int, its
// return code (-1 until an answer was read). The answer takes effect when
// the notice ends, in its destructor: below 0 is a warning; 0 means the
// central manager runs without fair share, which is then turned off here; a
// positive code is the central manager's fair-share interval, taken over
// when it differs, and clears the daemon's global table's to-be-sent mark.
// A failed try is retried (the default reInit).
//
// Ownership: the daemon's global table (globalTable) is the daemon's; any
// other table is the notice's from construction on and is destroyed with
// it. Reference counted; the central manager's queue owns the notice once
// queued. cur_total_transactions counts the notices alive. The fair-share
// switches and the to-be-sent mark are process-wide atomics, written
// without a lock.
#pragma once

#include <atomic>

#include "net/OutboundTransAction.h"

class FairShareHashtable;

class SendFairShareDataOutboundTransaction : public OutboundTransAction {
 public:
  explicit SendFairShareDataOutboundTransaction(FairShareHashtable* table);
  ~SendFairShareDataOutboundTransaction() override;

  // Status: nonzero when the table went out and the return code was read.
  // Without a table nothing is sent beyond an empty record (which keeps the
  // connection in step); its answer is read and not judged.
  void do_command() override;

  // The running scheduling daemon's fair-share table, or null when no
  // scheduling daemon runs.
  static FairShareHashtable* globalTable();
  // Queues a notice for table to the central manager (queueNegotiator).
  // Answers nonzero when queued; a notice that was not queued ends at once.
  static int queueToCentralManager(FairShareHashtable* table);

  FairShareHashtable* waitToBeSentFairShareHashtable;
  int return_code = -1;
  static std::atomic<int> cur_total_transactions;

 private:
  bool owns_table;
};
